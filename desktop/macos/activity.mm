// The process activity that keeps App Nap and timer coalescing away.

#include "desktop/desktop.h"

#import <Foundation/Foundation.h>

#include "text.h"

desktop::Token desktop::beginUserInitiatedActivity(std::string_view reason) {
  // The reason is for people reading the system's activity list; one that is not UTF-8 is left
  // empty rather than keeping the activity from being held.
  NSString* text = desktop::macos::makeNSString(reason);
  id<NSObject> activity = [[NSProcessInfo processInfo]
      beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep
                        reason:text != nil ? text : @""];
  // The activity lasts while the process info holds it: giving up the token ends it.
  return desktop::Token((__bridge void*)activity,
                        [activity](void*) { [[NSProcessInfo processInfo] endActivity:activity]; });
}
