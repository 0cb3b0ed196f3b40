#include "run_loop.h"

#include <algorithm>

namespace vdesk {

void RunLoop::post(desktop::Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RunLoop::postAfter(Clock::duration delay, desktop::Task task) {
  {
    std::lock_guard lock(mutex_);
    delayedTasks_.emplace(Clock::now() + delay, std::move(task));
  }
  wake_.notify_one();
}

desktop::Token RunLoop::scheduleRepeatingTimer(Clock::duration interval, desktop::Task tick) {
  interval = std::max(interval, minimumInterval);
  auto timer = std::make_shared<Timer>(Timer{interval, Clock::now() + interval, std::move(tick)});
  {
    std::lock_guard lock(mutex_);
    timers_.push_back(timer);
  }
  wake_.notify_one();
  return timer;
}

void RunLoop::stop() {
  post([this] { stopped_ = true; });
}

std::vector<std::shared_ptr<RunLoop::Timer>> RunLoop::takeDueTimers(Clock::time_point now) {
  std::erase_if(timers_, [](const std::weak_ptr<Timer>& timer) { return timer.expired(); });
  std::vector<std::shared_ptr<Timer>> due;
  for (const std::weak_ptr<Timer>& entry : timers_) {
    std::shared_ptr<Timer> timer = entry.lock();
    if (!timer || timer->next > now) {
      continue;
    }
    // Ticks missed while the loop was busy are skipped, as a run loop timer skips them;
    // the schedule keeps its phase.
    auto missed = (now - timer->next) / timer->interval;
    timer->next += (missed + 1) * timer->interval;
    due.push_back(std::move(timer));
  }
  return due;
}

void RunLoop::queueDueDelayedTasks(Clock::time_point now) {
  auto due = delayedTasks_.begin();
  for (; due != delayedTasks_.end() && due->first <= now; ++due) {
    tasks_.push_back(std::move(due->second));
  }
  delayedTasks_.erase(delayedTasks_.begin(), due);
}

std::optional<RunLoop::Clock::time_point> RunLoop::nextDue() const {
  std::optional<Clock::time_point> earliest;
  if (!delayedTasks_.empty()) {
    earliest = delayedTasks_.begin()->first;
  }
  for (const std::weak_ptr<Timer>& entry : timers_) {
    if (std::shared_ptr<Timer> timer = entry.lock()) {
      earliest = earliest ? std::min(*earliest, timer->next) : timer->next;
    }
  }
  return earliest;
}

// Each turn delivers the ticks that are due and then at most one task, so that neither a
// stream of tasks nor a busy timer holds the other back.
void RunLoop::run() {
  stopped_ = false;
  while (!stopped_) {
    std::vector<std::shared_ptr<Timer>> due;
    desktop::Task task;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        Clock::time_point now = Clock::now();
        queueDueDelayedTasks(now);
        due = takeDueTimers(now);
        if (!due.empty() || !tasks_.empty()) {
          break;
        }
        if (std::optional<Clock::time_point> wakeUp = nextDue()) {
          wake_.wait_until(lock, *wakeUp);
        } else {
          wake_.wait(lock);
        }
      }
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    for (const std::shared_ptr<Timer>& timer : due) {
      timer->tick();
    }
    if (task) {
      task();
    }
  }
}

} // namespace vdesk
