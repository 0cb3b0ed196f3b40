// screenfeed: writes the work area of every screen as one JSON line whenever the layout
// changes, until standard input ends. With "--once" it publishes once and ends.

#include "desktop/desktop.h"
#include "publish.h"

#include <cerrno>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr double pollIntervalSeconds = 0.25;

// The screen-parameters registration, the poll timer and the activity that keeps the timer on
// time in the background, held for the life of the process.
desktop::Token observer;
desktop::Token timer;
desktop::Token activity;

// True when any element of the argument list, the program's own name included, is exactly
// "--once".
bool onceRequested(int argc, char** argv) {
  for (int index = 0; index < argc; ++index) {
    if (std::string_view(argv[index]) == "--once") {
      return true;
    }
  }
  return false;
}

// Reads standard input to its end in fixed chunks, discarding what arrives, then ends the
// process. Only the end matters; a chunk at a time keeps a chatty owner from growing us.
// An empty non-blocking pipe, as an owner's runtime may hand us, answers EAGAIN: that is no
// end, so we wait for input, leaving the flags of the owner's open file as they are.
void watchInput() {
  char chunk[4096];
  for (;;) {
    ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got > 0 || (got < 0 && errno == EINTR)) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Whatever poll reports, input, the end or an error, the next read finds out.
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      poll(&ready, 1, -1);
      continue;
    }
    desktop::endProcess(0);
  }
}

} // namespace

int main(int argc, char** argv) {
  // The application object comes first: the screens are read through it. A single sample needs
  // no event loop.
  desktop::ApplicationRef application = desktop::sharedApplication();
  desktop::setActivationPolicy(application, desktop::activationPolicyProhibited);
  publish();
  if (onceRequested(argc, argv)) {
    desktop::endProcess(0);
  }
  activity = desktop::beginUserInitiatedActivity("Publishing the screens' work areas");
  observer = desktop::observeScreenParameters(publish);
  timer = desktop::scheduleRepeatingTimer(pollIntervalSeconds, publish);
  desktop::submitToGlobalQueue(desktop::QualityOfService::defaultClass, watchInput);
  // The application's event loop, not a bare run loop: it takes in the window server's display
  // changes, which refresh the screen list and post the screen-parameters notification.
  desktop::runApplication(application);
  desktop::endProcess(0);
}
