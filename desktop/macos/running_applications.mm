// Running applications: lookups, activation, and opening one through LaunchServices.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>

#include "text.h"

using desktop::macos::makeNSString;
using desktop::macos::makeString;

namespace {

// The file a URL names, whatever path leads there (a symbolic link, a firmlink); nil when none.
id fileIdentity(NSURL* url) {
  id identity = nil;
  if (url == nil || ![url getResourceValue:&identity
                                    forKey:NSURLFileResourceIdentifierKey
                                     error:nil]) {
    return nil;
  }
  return identity;
}

// Whether the process runs the executable that its bundle names as its own, compared as files:
// the two URLs may spell one file differently.
bool runsBundleExecutable(NSRunningApplication* application) {
  if (application.bundleURL == nil) {
    return false;
  }
  id running = fileIdentity(application.executableURL);
  id own = fileIdentity([NSBundle bundleWithURL:application.bundleURL].executableURL);
  return running != nil && own != nil && [running isEqual:own];
}

desktop::RunningApplication describe(NSRunningApplication* application) {
  return desktop::RunningApplication{
      .processIdentifier = application.processIdentifier,
      .bundleIdentifier = makeString(application.bundleIdentifier),
      .bundlePath = makeString(application.bundleURL.path),
      .runsBundleExecutable = runsBundleExecutable(application),
      .launchedByLaunchServices = application.launchDate != nil,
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
    // Looked up afresh by process id: an application that has quit since is left alone.
    NSRunningApplication* running = [NSRunningApplication
        runningApplicationWithProcessIdentifier:application.processIdentifier];
    if (running == nil) {
      return;
    }
    // From macOS 14 activation is cooperative: ignoring other applications has no effect, and a
    // process that is never active, as these programs are, most likely has its plain request
    // refused. The frontmost application is named as the one that hands over, which needs no
    // options.
    if (@available(macOS 14.0, *)) {
      NSRunningApplication* frontmost = [NSWorkspace sharedWorkspace].frontmostApplication;
      if (frontmost != nil && [running activateFromApplication:frontmost options:0]) {
        return;
      }
    }
    // Before 14, and where nothing is frontmost or the system did not allow the hand-over: the
    // plain request, with the caller's options unchanged.
    [running activateWithOptions:static_cast<NSApplicationActivationOptions>(options)];
  }
}

void desktop::openApplicationActivating(const std::string& bundlePath) {
  @autoreleasepool {
    NSString* path = makeNSString(bundlePath);
    if (path == nil) {
      return; // a path that is not UTF-8 names no bundle
    }
    NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
    configuration.activates = YES;
    // A background helper adds nothing to Recent Items, and where the open fails (the bundle
    // moved, or its volume ejected, since launch) raises no alert from a process with no
    // interface: both default to YES.
    configuration.addsToRecentItems = NO;
    configuration.promptsUserIfNeeded = NO;
    // The owner's own installation is meant: with the default, YES, a running copy of the
    // application at another path could be brought forward in its place.
    configuration.allowsRunningApplicationSubstitution = NO;
    // No completion handler: it would run on a concurrent queue, and nothing is done with its
    // answer, as with the activation requests above.
    [[NSWorkspace sharedWorkspace] openApplicationAtURL:[NSURL fileURLWithPath:path isDirectory:YES]
                                          configuration:configuration
                                      completionHandler:nil];
  }
}
