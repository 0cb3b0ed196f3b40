// Running applications: lookups and activation.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>

#include "text.h"

using desktop::macos::makeNSString;
using desktop::macos::makeString;

namespace {

desktop::RunningApplication describe(NSRunningApplication* application) {
  return desktop::RunningApplication{
      .processIdentifier = application.processIdentifier,
      .bundleIdentifier = makeString(application.bundleIdentifier),
      .bundlePath = makeString(application.bundleURL.path),
  };
}

} // namespace

// Each call drains its own autorelease pool, so that memory stays flat whatever loop, or none,
// the caller runs under.

std::optional<desktop::RunningApplication> desktop::frontmostApplication() {
  @autoreleasepool {
    NSRunningApplication* application = [NSWorkspace sharedWorkspace].frontmostApplication;
    if (application == nil) {
      return std::nullopt;
    }
    return describe(application);
  }
}

std::optional<desktop::RunningApplication>
desktop::runningApplicationWithProcessIdentifier(std::int32_t pid) {
  @autoreleasepool {
    NSRunningApplication* application =
        [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (application == nil) {
      return std::nullopt;
    }
    return describe(application);
  }
}

std::vector<desktop::RunningApplication>
desktop::runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier) {
  @autoreleasepool {
    std::vector<desktop::RunningApplication> found;
    NSString* identifier = makeNSString(bundleIdentifier);
    if (identifier == nil) {
      return found; // text that is not UTF-8 names no application
    }
    for (NSRunningApplication* application in
         [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier]) {
      found.push_back(describe(application));
    }
    return found;
  }
}

void desktop::activate(const desktop::RunningApplication& application, unsigned options) {
  @autoreleasepool {
    // Looked up afresh by process id: an application that has quit since is left alone, as the
    // nil receiver does nothing.
    NSRunningApplication* running = [NSRunningApplication
        runningApplicationWithProcessIdentifier:application.processIdentifier];
    [running activateWithOptions:static_cast<NSApplicationActivationOptions>(options)];
  }
}
