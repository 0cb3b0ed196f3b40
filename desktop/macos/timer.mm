// The repeating timer on the main run loop.

#include "desktop/desktop.h"

#import <Foundation/Foundation.h>

desktop::Token desktop::scheduleRepeatingTimer(double intervalSeconds, desktop::Task tick) {
  NSTimer* timer = [NSTimer scheduledTimerWithTimeInterval:intervalSeconds
                                                   repeats:YES
                                                     block:^(NSTimer*) {
                                                       tick();
                                                     }];
  // The run loop holds the timer too, so giving up the token has to stop it; like every timer it
  // is invalidated on the thread it was scheduled on, the main thread.
  return desktop::Token((__bridge void*)timer, [timer](void*) { [timer invalidate]; });
}
