// Focus hand-off: the owner application is activated directly, Pro Tools only through the
// system's open tool.

#include "agent.h"
#include "status_lines.h"

void activateOwner() {
  // No running application with the owner's id: nothing is done. Whether the system
  // complies is not reported.
  if (std::optional<desktop::RunningApplication> owner =
          desktop::runningApplicationWithProcessIdentifier(ownerPID)) {
    desktop::activate(*owner, desktop::activateIgnoringOtherApps);
  }
}

void returnToProTools() {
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
