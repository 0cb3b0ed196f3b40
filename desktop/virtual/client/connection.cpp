#include "connection.h"

#include "events.h"
#include "main_loop.h"
#include "socket.h"

#include <cerrno>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace vdesk {

void Connection::connect() {
  fd_ = connectToDesktop();
  if (fd_ < 0) {
    state_ = State::lost;
    return;
  }
  try {
    std::thread(&Connection::readLines, this).detach();
  } catch (const std::system_error&) {
    // No reading thread, no desktop: it reads as empty.
    state_ = State::lost;
    return;
  }
  state_ = State::connected;
}

std::optional<Reply> Connection::request(const wire::Fields& fields) {
  std::lock_guard turn(turn_);
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::unconnected) {
      connect();
    }
    if (state_ != State::connected) {
      return std::nullopt;
    }
    awaiting_ = true;
  }
  // The descriptor stays open for the life of the process, so sending outside the lock
  // never reaches a reused descriptor.
  if (!sendAll(fd_, wire::encodeLine(fields))) {
    loseConnection();
  }
  std::unique_lock lock(mutex_);
  replied_.wait(lock, [this] { return reply_.has_value() || state_ == State::lost; });
  awaiting_ = false;
  std::optional<Reply> reply = std::move(reply_);
  reply_.reset();
  return reply;
}

std::optional<wire::Fields> Connection::ask(const wire::Fields& fields) {
  std::optional<Reply> reply = request(fields);
  if (!reply || !reply->ok) {
    return std::nullopt;
  }
  return std::move(reply->fields);
}

void Connection::readLines() {
  wire::LineSplitter splitter;
  char buffer[65536];
  for (;;) {
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    splitter.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    bool sound = true;
    while (sound) {
      std::optional<std::string> line = splitter.next();
      if (!line) {
        break;
      }
      sound = !splitter.overflowed() && take(*line);
    }
    if (!sound || splitter.overflowed()) {
      break;
    }
  }
  loseConnection();
}

bool Connection::take(const std::string& line) {
  std::optional<wire::Fields> fields = wire::decodeLine(line);
  if (!fields || fields->empty()) {
    return false;
  }
  const std::string kind = (*fields)[0];
  fields->erase(fields->begin());
  if (kind == "event") {
    sink_(std::move(*fields));
    return true;
  }
  if (kind != "ok" && kind != "error") {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // A reply that no request waits for: the pairing of replies is lost.
    if (!awaiting_ || reply_) {
      return false;
    }
    reply_ = Reply{kind == "ok", std::move(*fields)};
  }
  replied_.notify_all();
  return true;
}

void Connection::loseConnection() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::lost;
  }
  // Wakes the reading thread, which ends; the descriptor itself is never closed.
  shutdown(fd_, SHUT_RDWR);
  replied_.notify_all();
}

Connection& desktopConnection() {
  // Never destroyed: its reading thread runs until the process ends.
  static Connection& connection = *new Connection([](wire::Fields event) {
    mainLoop().post([event = std::move(event)] { deliverEvent(event); });
  });
  return connection;
}

} // namespace vdesk
