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

class DockToggle : public testing::Test {
protected:
  void SetUp() override {
    if (!mayChangeDesktop()) {
      GTEST_SKIP() << "changes the Dock's hiding; set SMOKE_CHANGE_DESKTOP=1 to allow it";
    }
    hiddenBefore = dockHides();
  }
  void TearDown() override {
    if (hiddenBefore) {
      setDockHiding(*hiddenBefore);
    }
  }

  std::optional<bool> hiddenBefore;
};

TEST_F(DockToggle, RunningScreenfeedWritesTheNewLayoutWithinASecond) {
  Process feed({screenfeedPath()});
  std::optional<std::string> first = feed.readLine();
  ASSERT_TRUE(first && isWorkAreaLine(*first)) << feed.transcript();
  std::optional<std::string> changed = toggleDockHiding(*first);
  ASSERT_TRUE(changed) << "the work area did not change";
  // Counted from when the one-shot run saw the change: the running one may have seen it first.
  EXPECT_EQ(feed.readLine(1s), changed) << feed.transcript();
  feed.closeInput();
  EXPECT_EQ(feed.wait(500ms), 0) << feed.transcript();
  EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
}

} // namespace
