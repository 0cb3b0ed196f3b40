// chordwatch OWNER_PID KEY_CODE MODIFIERS: start-up, the owner watch and status output.

#include "agent.h"
#include "arguments.h"
#include "status_lines.h"

#include <cerrno>
#include <csignal>

desktop::ApplicationRef application;
std::int32_t ownerPID = 0;
std::optional<desktop::EventHotKeyRef> hotKey;
bool paused = false;
desktop::Token activationObserver;
desktop::Token parentWatch;
// Keeps the owner watch on time while the agent, never frontmost, runs in the background.
desktop::Token activity;

namespace {

constexpr int badCommandLine = 2;
constexpr double ownerWatchSeconds = 1.0;

// Installs the handlers, arms the shortcut if Pro Tools is frontmost, starts the command
// channel and the owner watch, and runs the event loop for the rest of the process's life.
[[noreturn]] void runAgent(std::uint32_t keyCode, std::uint32_t modifiers) {
  activity = desktop::beginUserInitiatedActivity("Watching for the Pro Tools shortcut");
  desktop::installEventHandler(desktop::applicationEventTarget(), hotKeyHandler, 1, &eventType,
                               nullptr);
  activationObserver = desktop::observeApplicationActivations([keyCode, modifiers] {
    updateHotKey(keyCode, modifiers);
    endOwnerCheckOnceOwnerIsFrontmost();
  });
  updateHotKey(keyCode, modifiers);
  output(readyLine);
  desktop::submitToGlobalQueue(desktop::QualityOfService::utility,
                               [keyCode, modifiers] { readCommands(keyCode, modifiers); });
  parentWatch = desktop::scheduleRepeatingTimer(ownerWatchSeconds, checkOwner);
  desktop::runApplication(application);
  desktop::endProcess(0);
}

} // namespace

void output(std::string_view text) {
  // A closed output does not stop the agent: it ends with its input or its owner.
  desktop::writeStandardOutput(std::string(text) + "\n");
}

void checkOwner() {
  // Only ESRCH means the owner is gone; EPERM and any other failure count as alive.
  if (kill(ownerPID, 0) != 0 && errno == ESRCH) {
    desktop::endProcess(0);
  }
}

int main(int argc, char* argv[]) {
  // The application object comes first, before the arguments are looked at.
  application = desktop::sharedApplication();
  desktop::setActivationPolicy(application, desktop::activationPolicyProhibited);

  // The owner id is parsed first and checked last.
  ownerPID = parseSigned(argc > 1 ? argv[1] : "0").value_or(0);
  if (argc != 4) {
    desktop::endProcess(badCommandLine);
  }
  std::optional<std::uint32_t> keyCode = parseUnsigned(argv[2]);
  if (!keyCode || *keyCode > maximumKeyCode) {
    desktop::endProcess(badCommandLine);
  }
  std::optional<std::uint32_t> modifiers = parseUnsigned(argv[3]);
  if (!modifiers || (*modifiers & ~allowedModifiers) != 0) {
    desktop::endProcess(badCommandLine);
  }
  if (ownerPID < 1) {
    desktop::endProcess(badCommandLine);
  }
  runAgent(*keyCode, *modifiers);
}
