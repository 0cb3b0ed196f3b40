/*
 * A desktopd client for tests: it connects through VIRTUAL_DESKTOP and connectToDesktop, and keeps
 * received bytes in a LineSplitter until whole lines are taken out. receive is the one place that
 * polls and reads, and readLine, quietFor and drainToEnd call it in a loop against a steady-clock
 * end, passing the time left each round. ended_ becomes true once recv reports the end or an
 * error, and from then on receive fails at once.
 */
#include "raw_client.h"

#include "socket.h"

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Truncates and clamps at zero: 1.9 ms left gives 1, and a passed end gives 0, so poll returns at
// once instead of getting a negative timeout, which it takes as no limit.
int millisecondsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

} // namespace

RawClient::RawClient(const std::string& socketPath) {
  setenv("VIRTUAL_DESKTOP", socketPath.c_str(), 1);
  fd_ = vdesk::connectToDesktop();
}

RawClient::~RawClient() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool RawClient::sendBytes(std::string_view bytes) {
  return fd_ >= 0 && vdesk::sendAll(fd_, bytes);
}

// A timeout or poll error returns false without setting ended_, so a later call may still read; at
// most 64 KiB are taken per call.
bool RawClient::receive(harness::Duration timeout) {
  if (fd_ < 0 || ended_) {
    return false;
  }
  pollfd readable{fd_, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) {
    return false;
  }
  char buffer[65536];
  ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  input_.append(std::string_view(buffer, static_cast<std::size_t>(got)));
  return true;
}

// A malformed line is consumed and gives none, just as a timeout does.
std::optional<wire::Fields> RawClient::readLine(harness::Duration timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    if (std::optional<std::string> line = input_.next()) {
      return wire::decodeLine(*line);
    }
    if (!receive(std::chrono::milliseconds(millisecondsLeft(end)))) {
      return std::nullopt;
    }
  }
}

std::optional<wire::Fields> RawClient::ask(const wire::Fields& request) {
  if (!send(request)) {
    return std::nullopt;
  }
  return readLine();
}

bool RawClient::quietFor(harness::Duration period) {
  if (std::optional<std::string> line = input_.next()) {
    return false;
  }
  auto end = Clock::now() + period;
  while (Clock::now() < end && !ended_) {
    if (receive(std::chrono::milliseconds(millisecondsLeft(end)))) {
      return false;
    }
  }
  return true;
}

// A Unix socket whose peer has closed reports POLLHUP with its unread bytes, on Linux and
// macOS alike.
bool RawClient::hungUp() const {
  pollfd status{fd_, POLLIN, 0};
  return fd_ >= 0 && poll(&status, 1, 0) == 1 && (status.revents & POLLHUP) != 0;
}

std::optional<std::size_t> RawClient::drainToEnd(harness::Duration timeout) {
  auto end = Clock::now() + timeout;
  std::size_t lines = 0;
  for (;;) {
    while (input_.next()) {
      ++lines;
    }
    if (ended_) {
      return lines;
    }
    // receive fails both on a timeout and at the end; only a timeout gives none, while the end
    // goes round once more to count what is still buffered.
    if (!receive(std::chrono::milliseconds(millisecondsLeft(end))) && !ended_) {
      return std::nullopt;
    }
  }
}
