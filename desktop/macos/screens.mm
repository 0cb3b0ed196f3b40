// The screens and their frames.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>

namespace {

desktop::Rect makeRect(NSRect rect) {
  return desktop::Rect{
      .x = rect.origin.x,
      .y = rect.origin.y,
      .width = rect.size.width,
      .height = rect.size.height,
  };
}

} // namespace

std::vector<desktop::Screen> desktop::screens() {
  // Its own autorelease pool: the screens may be sampled several times a second, and memory has to
  // stay flat whatever loop, or none, drives the calls.
  @autoreleasepool {
    std::vector<desktop::Screen> found;
    for (NSScreen* screen in [NSScreen screens]) {
      found.push_back(desktop::Screen{
          .frame = makeRect(screen.frame),
          .visibleFrame = makeRect(screen.visibleFrame),
      });
    }
    return found;
  }
}
