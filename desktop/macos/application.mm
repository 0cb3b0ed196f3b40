// The application object and its event loop.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>

namespace {

// The reference only names the object: AppKit keeps the shared application for the process's life.
NSApplication* applicationFrom(desktop::ApplicationRef application) {
  return (__bridge NSApplication*)reinterpret_cast<void*>(application.value);
}

} // namespace

desktop::ApplicationRef desktop::sharedApplication() {
  NSApplication* application = [NSApplication sharedApplication];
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
