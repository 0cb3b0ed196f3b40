// A stand-in application for the smoke suite: a bundle that runs AppKit's event loop as a
// regular application, so that it can come to the front, and does nothing else. What it
// stands for is its bundle identifier, given by its Info.plist.

#import <AppKit/AppKit.h>

int main() {
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    [application run];
  }
  return 0;
}
