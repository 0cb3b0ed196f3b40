// screenfeed against the real screens.

#include "smoke.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace smoke;

// [[x,y,width,height],...]: whole points, sizes never negative.
bool isWorkAreaLine(const std::string& line) {
  static const std::regex form(R"(\[\[-?\d+,-?\d+,\d+,\d+\](,\[-?\d+,-?\d+,\d+,\d+\])*\])");
  return std::regex_match(line, form);
}

TEST(ScreenfeedSmoke, OnceWritesOneLineWithinASecond) {
  Process feed({screenfeedPath(), "--once"});
  std::optional<std::string> line = feed.readLine(1s);
  ASSERT_TRUE(line) << feed.transcript();
  EXPECT_TRUE(isWorkAreaLine(*line)) << feed.transcript();
  EXPECT_EQ(feed.wait(), 0) << feed.transcript();
  EXPECT_EQ(feed.unreadOutput(), "") << feed.transcript();
  EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
}

TEST(ScreenfeedSmoke, EndOfInputEndsItWithinHalfASecond) {
  Process feed({screenfeedPath()});
  std::optional<std::string> line = feed.readLine();
  ASSERT_TRUE(line && isWorkAreaLine(*line)) << feed.transcript();
  feed.closeInput();
  EXPECT_EQ(feed.wait(500ms), 0) << feed.transcript();
  EXPECT_EQ(feed.unreadOutput(), "") << feed.transcript();
  EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
}

// The Dock's hiding toggled and put back as it was found; the Dock restarts each time, and
// passes through a layout without it before it settles.
class DockToggle : public testing::Test {
protected:
  void SetUp() override {
    if (!mayChangeDesktop()) {
      GTEST_SKIP() << "changes the Dock's hiding; set SMOKE_CHANGE_DESKTOP=1 to allow it";
    }
    if (!dock.restorable()) {
      GTEST_SKIP() << "the Dock's autohide setting has a type that defaults cannot write back";
    }
    layoutBefore = run({screenfeedPath(), "--once"}).out;
    ASSERT_TRUE(layoutBefore.ends_with('\n')) << layoutBefore;
    layoutBefore.pop_back();
    changed = true;
  }
  void TearDown() override {
    if (changed) {
      dock.restore();
      EXPECT_TRUE(layoutReturnsTo(layoutBefore))
          << "the work area did not return to " << layoutBefore;
    }
  }

  DockHiding dock;
  std::string layoutBefore;
  bool changed = false;
};

TEST_F(DockToggle, RunningScreenfeedWritesTheSettledLayoutWithinASecond) {
  Process notices({screenNoticesPath()});
  ASSERT_EQ(notices.readLine(), "ready") << notices.transcript();
  Process feed({screenfeedPath()});
  ASSERT_EQ(feed.readLine(), layoutBefore) << feed.transcript();

  const LayoutChange change = toggleDockAndWatch(dock, layoutBefore, feed);
  ASSERT_TRUE(change.settled) << "the work area did not settle on a new layout; "
                              << feed.transcript();
  // The feed writes only changes: its last line is the settled layout, written no later than a
  // second after a one-shot run first read it (it may have seen it first).
  ASSERT_FALSE(change.written.empty()) << feed.transcript();
  EXPECT_EQ(change.written.back().layout, change.settled->layout) << feed.transcript();
  EXPECT_LE(change.written.back().at, change.settled->at + 1s) << feed.transcript();

  const bool notified = notices.readLine(Duration(0)) == "changed";
  report("screen change", notified ? "the screen-parameters notification came"
                                   : "no notification: only screenfeed's poll saw it");
  feed.closeInput();
  EXPECT_EQ(feed.wait(500ms), 0) << feed.transcript();
  EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
}

} // namespace
