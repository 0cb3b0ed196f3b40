// Notification observers whose handlers run on the main thread.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>

namespace {

// Observes name on center from any sender, through the main operation queue. The centre keeps the
// registration until it is removed, so giving up the token removes it.
desktop::Token observe(NSNotificationCenter* center, NSNotificationName name,
                       desktop::Task handler) {
  id observer = [center addObserverForName:name
                                    object:nil
                                     queue:[NSOperationQueue mainQueue]
                                usingBlock:^(NSNotification*) {
                                  handler();
                                }];
  return desktop::Token((__bridge void*)observer,
                        [center, observer](void*) { [center removeObserver:observer]; });
}

} // namespace

desktop::Token desktop::observeApplicationActivations(desktop::Task handler) {
  // Workspace notifications are posted on the workspace's own centre only.
  return observe([NSWorkspace sharedWorkspace].notificationCenter,
                 NSWorkspaceDidActivateApplicationNotification, std::move(handler));
}

desktop::Token desktop::observeScreenParameters(desktop::Task handler) {
  return observe([NSNotificationCenter defaultCenter],
                 NSApplicationDidChangeScreenParametersNotification, std::move(handler));
}
