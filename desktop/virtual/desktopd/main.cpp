// desktopd: serves one virtual desktop on its socket until SIGTERM, SIGINT or a shutdown
// request.

#include "endings.h"
#include "listener.h"
#include "server.h"
#include "socket.h"
#include "wire.h"

#include <csignal>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

int fail(const std::string& message) {
  vdesk::writeAll(STDERR_FILENO, "desktopd: " + message + "\n");
  return 1;
}

} // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  int signals = desktopd::watchEndingSignals();
  if (signals < 0) {
    return fail("cannot watch for signals");
  }

  std::string path = vdesk::socketPath();
  std::string failure;
  int listener = desktopd::listenOnSocket(path, failure);
  if (listener < 0) {
    close(signals);
    return fail(wire::printable(failure));
  }
  desktopd::Server server(listener, path, signals);
  vdesk::writeAll(STDOUT_FILENO, "ready\n");
  server.run();
  return 0;
}
