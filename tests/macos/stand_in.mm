// A stand-in application for the smoke suite: a bundle that runs AppKit's event loop as a
// regular application, so that it can come to the front, and does nothing else. What it
// stands for is its bundle identifier, given by its Info.plist. Where STAND_IN_EVENTS names a
// file, it adds a line there for each reopen event ("reopen", as LaunchServices sends when it
// opens the running application) and each activation ("active").

#import <AppKit/AppKit.h>

#include <cstdio>
#include <cstdlib>

namespace {

void recordEvent(const char* event) {
  const char* file = std::getenv("STAND_IN_EVENTS");
  if (file == nullptr || *file == '\0') {
    return;
  }
  if (FILE* events = std::fopen(file, "a")) {
    std::fprintf(events, "%s\n", event);
    std::fclose(events);
  }
}

} // namespace

@interface StandInDelegate : NSObject <NSApplicationDelegate>
@end

@implementation StandInDelegate
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  recordEvent("reopen");
  return NO;
}
- (void)applicationDidBecomeActive:(NSNotification*)notification {
  recordEvent("active");
}
@end

int main() {
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    // AppKit holds its delegate weakly.
    static StandInDelegate* delegate = [[StandInDelegate alloc] init];
    application.delegate = delegate;
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    [application run];
  }
  return 0;
}
