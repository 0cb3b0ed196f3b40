#include "desktop_connection.h"

#include "socket.h"

#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr int replyDeadlineMs = 10000;

} // namespace

DesktopConnection::DesktopConnection() : fd_(vdesk::connectToDesktop()) {
  if (fd_ < 0) {
    throw std::runtime_error("no desktopd at " + vdesk::socketPath());
  }
}

DesktopConnection::~DesktopConnection() {
  close(fd_);
}

wire::Fields DesktopConnection::ask(const wire::Fields& request) {
  if (!vdesk::sendAll(fd_, wire::encodeLine(request))) {
    throw std::runtime_error("desktopd took no request");
  }
  std::optional<wire::Fields> reply = wire::decodeLine(readLine());
  if (!reply || reply->empty() || reply->front() != "ok") {
    throw std::runtime_error("desktopd refused " + request.front());
  }
  reply->erase(reply->begin());
  return *reply;
}

std::string DesktopConnection::readLine() {
  for (;;) {
    if (std::optional<std::string> line = input_.next()) {
      return *line;
    }
    pollfd readable{fd_, POLLIN, 0};
    char buffer[4096];
    ssize_t got = 0;
    if (poll(&readable, 1, replyDeadlineMs) <= 0 || (got = read(fd_, buffer, sizeof buffer)) <= 0) {
      throw std::runtime_error("no reply from desktopd");
    }
    input_.append(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}
