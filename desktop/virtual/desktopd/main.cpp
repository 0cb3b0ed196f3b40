// desktopd: serves one virtual desktop on its socket until SIGTERM, SIGINT or a shutdown
// request.

#include "listener.h"
#include "server.h"
#include "socket.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int fail(const std::string& message) {
  vdesk::writeAll(STDERR_FILENO, "desktopd: " + message + "\n");
  return 1;
}

} // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // The ending signals are taken from a descriptor in the poll loop, so that desktopd ends
  // between two requests and removes its socket.
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGTERM);
  sigaddset(&endings, SIGINT);
  sigprocmask(SIG_BLOCK, &endings, nullptr);
  int signals = signalfd(-1, &endings, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) {
    return fail("cannot watch for signals");
  }

  std::string path = vdesk::socketPath();
  std::string failure;
  int listener = desktopd::listenOnSocket(path, failure);
  if (listener < 0) {
    close(signals);
    return fail(failure);
  }
  desktopd::Server server(listener, path, signals);
  vdesk::writeAll(STDOUT_FILENO, "ready\n");
  server.run();
  return 0;
}
