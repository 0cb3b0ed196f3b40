// The application object and the loops of the main thread, on the virtual desktop.

#include "main_loop.h"

#include <algorithm>
#include <cmath>

namespace vdesk {

RunLoop& mainLoop() {
  // Never destroyed: threads may still post to it while the process ends.
  static RunLoop& loop = *new RunLoop;
  return loop;
}

namespace {

constexpr double longestSeconds = 1e9; // about 31 years

// Seconds as a loop interval, kept where the clock's arithmetic cannot overflow. Zero,
// negative and not-a-number intervals become the shortest one, as for a run loop timer.
RunLoop::Clock::duration timerInterval(double seconds) {
  if (!(seconds > 0)) {
    return RunLoop::minimumInterval;
  }
  return std::chrono::duration_cast<RunLoop::Clock::duration>(
      std::chrono::duration<double>(std::min(seconds, longestSeconds)));
}

// Seconds as a delay, kept as the interval is; zero, negative and not-a-number delays are none.
RunLoop::Clock::duration delay(double seconds) {
  if (!(seconds > 0)) {
    return RunLoop::Clock::duration::zero();
  }
  return std::chrono::duration_cast<RunLoop::Clock::duration>(
      std::chrono::duration<double>(std::min(seconds, longestSeconds)));
}

} // namespace

} // namespace vdesk

namespace desktop {

// The virtual desktop has no Dock, menu bar or activation policy: one fixed object stands
// for the application, and setting its policy has nothing to do.
ApplicationRef sharedApplication() {
  return ApplicationRef{1};
}

void setActivationPolicy(ApplicationRef, int) {}

void runApplication(ApplicationRef) {
  vdesk::mainLoop().run();
}

void postToMainQueue(Task task) {
  vdesk::mainLoop().post(std::move(task));
}

void runOnMainQueueAfter(double delaySeconds, Task task) {
  vdesk::mainLoop().postAfter(vdesk::delay(delaySeconds), std::move(task));
}

Token scheduleRepeatingTimer(double intervalSeconds, Task tick) {
  return vdesk::mainLoop().scheduleRepeatingTimer(vdesk::timerInterval(intervalSeconds),
                                                  std::move(tick));
}

} // namespace desktop
