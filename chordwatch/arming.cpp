// Arming: the shortcut is registered exactly while Pro Tools is frontmost and the agent is
// not paused, and each press while it is live is reported.

#include "agent.h"
#include "status_lines.h"

bool proToolsIsFrontmost() {
  // Asked afresh each time; the whole identifier must match, letter case included.
  std::optional<desktop::RunningApplication> frontmost = desktop::frontmostApplication();
  return frontmost && frontmost->bundleIdentifier == proToolsBundleID;
}

void updateHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
  bool wanted = proToolsIsFrontmost() && !paused;
  if (!wanted) {
    // Disarming is silent.
    if (hotKey) {
      desktop::unregisterEventHotKey(*hotKey);
      hotKey.reset();
    }
    return;
  }
  if (hotKey) {
    return;
  }
  desktop::OSStatus status = desktop::registerEventHotKey(
      keyCode, modifiers, shortcutID, desktop::applicationEventTarget(), 0, hotKey);
  if (status == desktop::noErr) {
    output(activeLine);
  } else {
    // No retry of its own: the next evaluation tries again.
    output(unavailableLine(status));
  }
}

desktop::OSStatus hotKeyHandler(desktop::EventHandlerCallRef, desktop::EventRef, void*) {
  // The event counts as handled whether or not the press is reported.
  if (!paused && proToolsIsFrontmost()) {
    output(registerLine);
  }
  return desktop::noErr;
}
