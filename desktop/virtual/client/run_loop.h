#pragma once

// The loop that stands in for the application event loop and the main run loop: it runs on
// one thread and delivers, one at a time, the tasks posted to it from any thread (first in,
// first out) and the ticks of its repeating timers.

#include "desktop/desktop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vdesk {

class RunLoop {
public:
  using Clock = std::chrono::steady_clock;

  // Queues task behind every task posted before it. Any thread, also before run.
  void post(desktop::Task task);

  // Queues task behind the tasks posted before it once delay has passed, as dispatch_after does
  // on a queue. Any thread, also before run.
  void postAfter(Clock::duration delay, desktop::Task task);

  // The shortest interval a timer ticks at; shorter ones are raised to it.
  static constexpr Clock::duration minimumInterval = std::chrono::microseconds(100);

  // Calls tick on the loop's thread every interval, the first time one interval from now,
  // for as long as the returned token is held.
  desktop::Token scheduleRepeatingTimer(Clock::duration interval, desktop::Task tick);

  // Delivers tasks and ticks until a stop is delivered.
  void run();

  // Posts the end of run: it returns once every task posted before the stop has run.
  void stop();

private:
  struct Timer {
    Clock::duration interval;
    Clock::time_point next;
    desktop::Task tick;
  };

  // Under mutex_: the live timers due at now, each moved on to its next tick.
  std::vector<std::shared_ptr<Timer>> takeDueTimers(Clock::time_point now);
  // Under mutex_: moves the delayed tasks due at now to the back of the queue, earliest first.
  void queueDueDelayedTasks(Clock::time_point now);
  // Under mutex_: when the earliest live timer or delayed task is due; none without either.
  std::optional<Clock::time_point> nextDue() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<desktop::Task> tasks_;
  std::vector<std::weak_ptr<Timer>> timers_;
  std::multimap<Clock::time_point, desktop::Task> delayedTasks_; // equal times: in order posted
  bool stopped_ = false;                                         // the loop's thread only
};

} // namespace vdesk
