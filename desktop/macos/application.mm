// The application object, its delegate and its event loop.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>

// The delegate of every application object made here: it keeps AppKit's event loop from writing
// onto standard error and from ending the process in any other way than the programs do.
@interface DesktopApplicationDelegate : NSObject <NSApplicationDelegate>
@end

@implementation DesktopApplicationDelegate

// Without this answer AppKit logs a warning about restoring windows at launch from macOS 14, onto
// standard error when that is a pipe. The programs have no window and nothing to restore.
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)application {
  return YES;
}

// A quit request, at logout or from another program, would otherwise end in exit(), which runs
// static destructors under the thread that reads standard input. It ends the process as every other
// end does: at once, with status 0.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  desktop::endProcess(0);
}

@end

namespace {

// The reference only names the object: AppKit keeps the shared application for the process's life.
NSApplication* applicationFrom(desktop::ApplicationRef application) {
  return (__bridge NSApplication*)reinterpret_cast<void*>(application.value);
}

} // namespace

desktop::ApplicationRef desktop::sharedApplication() {
  NSApplication* application = [NSApplication sharedApplication];
  // Given when the object is made, so that it is in place before any event loop runs. The
  // application holds its delegate weakly: this one object stays for the process's life.
  static DesktopApplicationDelegate* const delegate = [[DesktopApplicationDelegate alloc] init];
  application.delegate = delegate;
  return desktop::ApplicationRef{reinterpret_cast<std::uintptr_t>((__bridge void*)application)};
}

void desktop::setActivationPolicy(desktop::ApplicationRef application, int policy) {
  // The returned flag is not reported, as desktop.h promises.
  [applicationFrom(application)
      setActivationPolicy:static_cast<NSApplicationActivationPolicy>(policy)];
}

void desktop::runApplication(desktop::ApplicationRef application) {
  [applicationFrom(application) run];
}
