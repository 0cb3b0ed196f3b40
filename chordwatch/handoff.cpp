// Focus hand-off: the owner application is activated directly, and through LaunchServices where
// that was refused and the open can reach no other instance than the owner; Pro Tools only
// through the system's open tool.

#include "agent.h"
#include "status_lines.h"

#include <vector>

namespace {

// How long after ACTIVATE the owner is looked for at the front. An activation that the system
// grants takes effect within a few tens of milliseconds, and its notification comes soon after;
// a moment several times that tells a refusal on a loaded machine too, while the user, having
// just pressed the shortcut, hardly notices the wait before the second road.
constexpr double ownerCheckSeconds = 0.3;

// Each ACTIVATE starts a check of its own, numbered, so that only the latest one can run.
std::uint64_t lastOwnerCheck = 0;
// The number of the check that is pending; 0 when none is.
std::uint64_t pendingOwnerCheck = 0;

bool ownerIsFrontmost() {
  std::optional<desktop::RunningApplication> frontmost = desktop::frontmostApplication();
  return frontmost && frontmost->processIdentifier == ownerPID;
}

// LaunchServices opens a bundle, not a process: where another instance of the owner's bundle runs
// (started with open -n, or another project run with one shared development copy of the app), it
// may bring that one forward, and send it the reopen event, in place of the owner. Instances of a
// bundle share its identifier, so they are all found by it; an owner without an identifier cannot
// be told from such siblings, and is left to the activation requests.
bool ownerRunsItsBundleAlone(const desktop::RunningApplication& owner) {
  if (!owner.bundleIdentifier) {
    return false;
  }
  std::vector<desktop::RunningApplication> instances =
      desktop::runningApplicationsWithBundleIdentifier(*owner.bundleIdentifier);
  std::erase_if(instances, [&](const desktop::RunningApplication& instance) {
    return instance.bundlePath != owner.bundlePath;
  });
  return instances.size() == 1 && instances.front().processIdentifier == owner.processIdentifier;
}

// The open finds the owner as the application of its bundle only where LaunchServices launched it
// from there: an owner started by exec, as in development (electron ., cargo tauri dev), may not
// be the instance that LaunchServices reuses, and another program started from inside the bundle
// is not the bundle's application at all. Either way the open could start a second copy of the
// owner's application.
bool openReachesOnlyTheOwner(const desktop::RunningApplication& owner) {
  return owner.bundlePath && owner.runsBundleExecutable && owner.launchedByLaunchServices &&
         ownerRunsItsBundleAlone(owner);
}

// The second road: where the activation requests brought the owner nowhere, LaunchServices opens
// its bundle, which brings an application that runs already forward, as it does for RETURN.
void checkOwnerCameForward(std::uint64_t check) {
  if (check != pendingOwnerCheck) {
    return; // the owner came forward meanwhile, or a later ACTIVATE has its own check
  }
  pendingOwnerCheck = 0;
  if (ownerIsFrontmost()) {
    return;
  }
  // Looked up afresh: an owner that has quit meanwhile is not started again.
  std::optional<desktop::RunningApplication> owner =
      desktop::runningApplicationWithProcessIdentifier(ownerPID);
  if (owner && openReachesOnlyTheOwner(*owner)) {
    desktop::openApplicationActivating(*owner->bundlePath);
  }
}

} // namespace

void activateOwner() {
  // No running application with the owner's id: nothing is done. Whether the system complies is
  // never reported; nothing is written on either road.
  std::optional<desktop::RunningApplication> owner =
      desktop::runningApplicationWithProcessIdentifier(ownerPID);
  if (!owner) {
    return;
  }
  desktop::activate(*owner, desktop::activateIgnoringOtherApps);
  // An owner without a bundle has no second road.
  if (!owner->bundlePath) {
    return;
  }
  pendingOwnerCheck = ++lastOwnerCheck;
  desktop::runOnMainQueueAfter(ownerCheckSeconds,
                               [check = pendingOwnerCheck] { checkOwnerCameForward(check); });
}

void endOwnerCheckOnceOwnerIsFrontmost() {
  // Once the owner has come forward, a switch back to Pro Tools before the check would otherwise
  // have the check pull the owner forward again.
  if (pendingOwnerCheck != 0 && ownerIsFrontmost()) {
    pendingOwnerCheck = 0;
  }
}

void returnToProTools() {
  // The owner wants Pro Tools now: a pending check of an earlier ACTIVATE must not pull the
  // owner forward after it.
  pendingOwnerCheck = 0;
  // Only the first running Pro Tools is looked at, also when it has no bundle.
  std::vector<desktop::RunningApplication> running =
      desktop::runningApplicationsWithBundleIdentifier(proToolsBundleID);
  if (running.empty() || !running.front().bundlePath) {
    output(proToolsGoneLine);
    return;
  }
  // The path goes to the tool as one argument, never through a shell. The tool is never
  // waited for; starting it is the whole request.
  desktop::TaskLaunch launch =
      desktop::launchTask("/usr/bin/open", {"-a", *running.front().bundlePath});
  if (launch.started) {
    output(returnRequestedLine);
  } else {
    output(returnFailedLine(launch.errorDescription));
  }
}
