// The ends and changes that must still come on time after three minutes without any event,
// when App Nap or timer coalescing would have stretched the programs' timers.

#include "smoke.h"

#include <gtest/gtest.h>

namespace {

using namespace smoke;

constexpr auto idle = std::chrono::minutes(3);

TEST(IdleSmoke, OwnerDeathEndsChordwatchWithinASecondAndAHalf) {
  StandIn owner(ownerStandInBundle(), "com.example.chordwatch.owner");
  ASSERT_EQ(owner.launchFailure(), "");
  Process agent({chordwatchPath(), std::to_string(owner.pid()), "122", "6400"});
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  // Idle is the condition under test: nothing may happen meanwhile.
  EXPECT_TRUE(agent.quietFor(idle)) << agent.transcript();
  ASSERT_TRUE(owner.quit()) << "the owner stand-in did not end on SIGTERM";
  EXPECT_EQ(agent.wait(1500ms), 0) << agent.transcript();
  EXPECT_EQ(agent.unreadOutput(), "") << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

TEST(IdleSmoke, ScreenfeedWritesTheSettledLayoutWithinASecond) {
  if (!mayChangeDesktop()) {
    GTEST_SKIP() << "changes the Dock's hiding; set SMOKE_CHANGE_DESKTOP=1 to allow it";
  }
  DockHiding dock;
  if (!dock.restorable()) {
    GTEST_SKIP() << "the Dock's autohide setting has a type that defaults cannot write back";
  }
  Process feed({screenfeedPath()});
  const std::optional<std::string> first = feed.readLine();
  ASSERT_TRUE(first) << feed.transcript();
  EXPECT_TRUE(feed.quietFor(idle)) << feed.transcript();
  const LayoutChange change = toggleDockAndWatch(dock, *first, feed);
  dock.restore();
  EXPECT_TRUE(layoutReturnsTo(*first)) << "the work area did not return to " << *first;
  ASSERT_TRUE(change.settled) << "the work area did not settle on a new layout";
  ASSERT_FALSE(change.written.empty()) << feed.transcript();
  EXPECT_EQ(change.written.back().layout, change.settled->layout) << feed.transcript();
  EXPECT_LE(change.written.back().at, change.settled->at + 1s) << feed.transcript();
  feed.closeInput();
  EXPECT_EQ(feed.wait(500ms), 0) << feed.transcript();
  EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
}

} // namespace
