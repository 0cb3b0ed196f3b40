// The ends and changes that must still come on time after three minutes without any event,
// when App Nap or timer coalescing would have stretched the programs' timers.

#include "smoke.h"

#include <gtest/gtest.h>

namespace {

using namespace smoke;

constexpr auto idle = std::chrono::minutes(3);

TEST(IdleSmoke, OwnerDeathEndsChordwatchWithinASecondAndAHalf) {
  StandIn owner(ownerStandInBundle(), ownerStandInExecutable(), "com.example.chordwatch.owner");
  ASSERT_TRUE(owner.waitUntilRunning());
  Process agent({chordwatchPath(), std::to_string(owner.pid()), "122", "6400"});
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  // Idle is the condition under test: nothing may happen meanwhile.
  EXPECT_TRUE(agent.quietFor(idle)) << agent.transcript();
  owner.quit();
  EXPECT_EQ(agent.wait(1500ms), 0) << agent.transcript();
  EXPECT_EQ(agent.unreadOutput(), "") << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

TEST(IdleSmoke, ScreenfeedWritesTheNewLayoutWithinASecond) {
  if (!mayChangeDesktop()) {
    GTEST_SKIP() << "changes the Dock's hiding; set SMOKE_CHANGE_DESKTOP=1 to allow it";
  }
  const bool hiddenBefore = dockHides();
  Process feed({screenfeedPath()});
  std::optional<std::string> first = feed.readLine();
  ASSERT_TRUE(first) << feed.transcript();
  EXPECT_TRUE(feed.quietFor(idle)) << feed.transcript();
  std::optional<std::string> changed = toggleDockHiding(*first);
  EXPECT_TRUE(changed) << "the work area did not change";
  if (changed) {
    EXPECT_EQ(feed.readLine(1s), changed) << feed.transcript();
  }
  setDockHiding(hiddenBefore);
  feed.closeInput();
  EXPECT_EQ(feed.wait(500ms), 0) << feed.transcript();
  EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
}

} // namespace
