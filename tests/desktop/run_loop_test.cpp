#include "run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vdesk::RunLoop;
using Clock = RunLoop::Clock;

// Long enough for a loaded machine under the sanitizers.
constexpr auto deadline = 10s;

// Runs loop on this thread; a loop that does not end by itself within the deadline is
// stopped, and the run counts as failed.
bool runWithinDeadline(RunLoop& loop) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool timedOut = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, deadline, [&] { return finished; })) {
      timedOut = true;
      loop.stop();
    }
  });
  loop.run();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_one();
  watchdog.join();
  return !timedOut;
}

// Counts deliveries that overlap another delivery.
class OverlapCheck {
public:
  void enter() {
    if (inside_.exchange(true)) {
      ++overlaps_;
    }
  }
  void leave() { inside_ = false; }
  int overlaps() const { return overlaps_; }

private:
  std::atomic<bool> inside_ = false;
  std::atomic<int> overlaps_ = 0;
};

TEST(RunLoop, RunsTasksFromSeveralThreadsOneAtATimeInEachThreadsOrder) {
  constexpr int threadCount = 4;
  constexpr int tasksPerThread = 2000;
  RunLoop loop;
  OverlapCheck overlap;
  std::vector<std::vector<int>> seen(threadCount);
  std::atomic<int> offThread = 0;
  const std::thread::id loopThread = std::this_thread::get_id();

  std::vector<std::thread> posters;
  for (int thread = 0; thread < threadCount; ++thread) {
    posters.emplace_back([&, thread] {
      for (int index = 0; index < tasksPerThread; ++index) {
        loop.post([&, thread, index] {
          overlap.enter();
          if (std::this_thread::get_id() != loopThread) {
            ++offThread;
          }
          seen[thread].push_back(index);
          std::this_thread::yield();
          overlap.leave();
        });
      }
    });
  }
  std::thread finisher([&] {
    for (std::thread& poster : posters) {
      poster.join();
    }
    loop.stop();
  });
  bool ended = runWithinDeadline(loop);
  finisher.join();

  EXPECT_TRUE(ended);
  EXPECT_EQ(overlap.overlaps(), 0);
  EXPECT_EQ(offThread, 0);
  std::vector<int> inOrder(tasksPerThread);
  for (int index = 0; index < tasksPerThread; ++index) {
    inOrder[index] = index;
  }
  for (int thread = 0; thread < threadCount; ++thread) {
    EXPECT_EQ(seen[thread], inOrder) << "tasks of poster " << thread;
  }
}

TEST(RunLoop, RunsTasksPostedBeforeItRunsFirstInFirstOut) {
  RunLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("first");
    // Queued behind "second", which was posted before this task ran.
    loop.post([&] {
      order.push_back("third");
      loop.stop();
    });
  });
  loop.post([&] { order.push_back("second"); });

  EXPECT_TRUE(runWithinDeadline(loop));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

// Delayed tasks wake an idle loop, each no sooner than its delay, the earliest due first
// whatever the order they were posted in, and each runs once.
TEST(RunLoop, RunsEachDelayedTaskOnceAfterItsDelayEarliestDueFirst) {
  RunLoop loop;
  struct Run {
    std::string name;
    Clock::duration after;
  };
  std::vector<Run> runs;
  Clock::time_point posted = Clock::now();
  auto record = [&](std::string name) {
    return [&, name] { runs.push_back({name, Clock::now() - posted}); };
  };
  loop.postAfter(300ms, [&, record] {
    record("longest")();
    // Long enough for a second run of any of them to show.
    loop.postAfter(200ms, [&] { loop.stop(); });
  });
  loop.postAfter(100ms, record("shorter"));
  loop.postAfter(0ms, record("none"));

  EXPECT_TRUE(runWithinDeadline(loop));
  ASSERT_EQ(runs.size(), 3u);
  const std::vector<std::pair<std::string, Clock::duration>> wanted = {
      {"none", 0ms}, {"shorter", 100ms}, {"longest", 300ms}};
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    EXPECT_EQ(runs[index].name, wanted[index].first) << index;
    EXPECT_GE(runs[index].after, wanted[index].second) << runs[index].name;
  }
}

TEST(RunLoop, FirstTickComesOneIntervalAfterScheduling) {
  constexpr auto interval = 200ms;
  RunLoop loop;
  std::optional<Clock::duration> firstTick;
  Clock::time_point scheduled = Clock::now();
  desktop::Token timer = loop.scheduleRepeatingTimer(interval, [&] {
    if (!firstTick) {
      firstTick = Clock::now() - scheduled;
      loop.stop();
    }
  });

  EXPECT_TRUE(runWithinDeadline(loop));
  ASSERT_TRUE(firstTick);
  EXPECT_GE(*firstTick, interval);
}

// A task that posts itself again keeps the queue busy for ever; the timer must tick on
// its schedule all the same, never early, and the tasks must keep running between ticks.
TEST(RunLoop, TimerTicksOnScheduleWhileTasksKeepArriving) {
  constexpr auto interval = 10ms;
  constexpr int wantedTicks = 5;
  RunLoop loop;
  OverlapCheck overlap;
  std::vector<Clock::duration> ticks;
  long tasksRun = 0;
  long tasksAtLastTick = -1;
  bool tasksBetweenTicks = true;

  std::function<void()> busy = [&] {
    overlap.enter();
    ++tasksRun;
    overlap.leave();
    loop.post(busy);
  };
  loop.post(busy);
  Clock::time_point scheduled = Clock::now();
  desktop::Token timer = loop.scheduleRepeatingTimer(interval, [&] {
    overlap.enter();
    ticks.push_back(Clock::now() - scheduled);
    if (tasksRun == tasksAtLastTick) {
      tasksBetweenTicks = false;
    }
    tasksAtLastTick = tasksRun;
    if (ticks.size() == wantedTicks) {
      loop.stop();
    }
    overlap.leave();
  });

  EXPECT_TRUE(runWithinDeadline(loop)) << "ticks: " << ticks.size();
  ASSERT_GE(ticks.size(), wantedTicks);
  for (std::size_t index = 0; index < ticks.size(); ++index) {
    EXPECT_GE(ticks[index], static_cast<long>(index + 1) * interval) << "tick " << index + 1;
  }
  EXPECT_TRUE(tasksBetweenTicks);
  EXPECT_EQ(overlap.overlaps(), 0);
}

TEST(RunLoop, TimerStopsTickingWhenItsTokenIsReleased) {
  RunLoop loop;
  int releasedTicks = 0;
  int heldTicks = 0;
  std::optional<desktop::Token> released;
  released = loop.scheduleRepeatingTimer(5ms, [&] {
    if (++releasedTicks == 2) {
      released.reset();
    }
  });
  desktop::Token held = loop.scheduleRepeatingTimer(5ms, [&] {
    if (++heldTicks == 10) {
      loop.stop();
    }
  });

  EXPECT_TRUE(runWithinDeadline(loop));
  EXPECT_EQ(releasedTicks, 2);
  EXPECT_GE(heldTicks, 10);
}

} // namespace
