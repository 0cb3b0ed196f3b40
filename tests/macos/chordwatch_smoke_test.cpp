// chordwatch against the real desktop, with the Pro Tools and owner stand-ins.

#include "smoke.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace {

using namespace smoke;

constexpr const char* proToolsID = "com.avid.ProTools";
constexpr const char* ownerID = "com.example.chordwatch.owner";
// F1 with Command, Option and Control: a combination that no test machine uses for itself.
constexpr std::uint32_t keyCode = 122;
constexpr std::uint32_t modifiers = 0x100 | 0x800 | 0x1000;
const std::string proToolsGone = "ERROR: Pro Tools is no longer running; focus was not returned.";

// ---- A bad command line

TEST(ChordwatchSmoke, BadCommandLineExitsTwoSilently) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"1"},
      {"1", "0"},
      {"1", "0", "256", "extra"},
      {"0", "0", "256"},
      {"x", "0", "256"},
      {"1", "a", "256"},
      {"1", "0", "b"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::vector<std::string> command{chordwatchPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Result result = run(command);
    EXPECT_EQ(result.status, 2) << result.describe();
    EXPECT_EQ(result.out, "") << result.describe();
    EXPECT_EQ(result.err, "") << result.describe();
  }
}

// ---- With a live owner

class Agent : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(owner.waitUntilRunning()) << "the owner stand-in did not start";
    ASSERT_TRUE(owner.bringToFront()) << "frontmost: " << frontmostBundleIdentifier().value_or("-");
  }

  // The agent for the owner stand-in, started while Pro Tools is not frontmost.
  Process startAgent() {
    return Process({chordwatchPath(), std::to_string(owner.pid()), std::to_string(keyCode),
                    std::to_string(modifiers)});
  }

  static void expectCleanEnd(Process& agent, Duration within = deadline) {
    EXPECT_EQ(agent.wait(within), 0) << agent.transcript();
    EXPECT_EQ(agent.unreadOutput(), "") << agent.transcript();
    EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
  }

  StandIn owner{ownerStandInBundle(), ownerStandInExecutable(), ownerID};
};

TEST_F(Agent, WritesReadyAndRunsBackgroundOnly) {
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  EXPECT_TRUE(runsBackgroundOnly(agent.pid())) << agent.transcript();
  EXPECT_NE(frontmostBundleIdentifier(), std::nullopt);
  ASSERT_TRUE(agent.write("QUIT\n"));
  expectCleanEnd(agent);
}

TEST_F(Agent, EndOfInputEndsIt) {
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

TEST_F(Agent, OwnerDeathEndsItWithinASecondAndAHalf) {
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  owner.quit();
  expectCleanEnd(agent, 1500ms);
}

TEST_F(Agent, ProToolsInFrontGivesOneActiveAndAnotherApplicationNothing) {
  StandIn proTools(proToolsStandInBundle(), proToolsStandInExecutable(), proToolsID);
  ASSERT_TRUE(proTools.waitUntilRunning());
  ASSERT_TRUE(owner.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();

  ASSERT_TRUE(proTools.bringToFront());
  EXPECT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  ASSERT_TRUE(owner.bringToFront());
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

TEST_F(Agent, ShortcutWithProToolsInFrontGivesRegister) {
  if (!accessibilityGranted()) {
    GTEST_SKIP() << "key presses need the Accessibility permission for this test runner; "
                    "the press was not tried";
  }
  StandIn proTools(proToolsStandInBundle(), proToolsStandInExecutable(), proToolsID);
  ASSERT_TRUE(proTools.waitUntilRunning());
  ASSERT_TRUE(proTools.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  pressKey(keyCode, modifiers);
  EXPECT_EQ(agent.readLine(), "REGISTER") << agent.transcript();
  ASSERT_TRUE(agent.write("PAUSE\n"));
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  pressKey(keyCode, modifiers);
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

TEST_F(Agent, ReturnBringsProToolsToTheFront) {
  StandIn proTools(proToolsStandInBundle(), proToolsStandInExecutable(), proToolsID);
  ASSERT_TRUE(proTools.waitUntilRunning());
  ASSERT_TRUE(owner.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  ASSERT_TRUE(agent.write("RETURN\n"));
  EXPECT_EQ(agent.readLine(), "RETURN_REQUESTED") << agent.transcript();
  EXPECT_TRUE(becomesTrue([] { return frontmostBundleIdentifier() == proToolsID; }))
      << "frontmost: " << frontmostBundleIdentifier().value_or("-");
  // In front, Pro Tools arms the shortcut.
  EXPECT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

TEST_F(Agent, ReturnWithoutProToolsGivesTheErrorLine) {
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  ASSERT_TRUE(agent.write("RETURN\n"));
  EXPECT_EQ(agent.readLine(), proToolsGone) << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

// From macOS 14 the activation option the agent passes is documented to have no effect: this
// records what happens, and fails only on the agent's own output.
TEST_F(Agent, ActivateReportsWhetherTheOwnerCameToTheFront) {
  StandIn proTools(proToolsStandInBundle(), proToolsStandInExecutable(), proToolsID);
  ASSERT_TRUE(proTools.waitUntilRunning());
  ASSERT_TRUE(proTools.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  ASSERT_TRUE(agent.write("ACTIVATE\n"));
  const auto asked = std::chrono::steady_clock::now();
  const bool cameToFront = becomesTrue([] { return frontmostBundleIdentifier() == ownerID; }, 2s);
  const auto took = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked);
  const std::string report =
      cameToFront ? "the owner came to the front after " + std::to_string(took.count()) + " ms"
                  : "the owner did not come to the front within 2 s; frontmost: " +
                        frontmostBundleIdentifier().value_or("-");
  RecordProperty("activate", report);
  std::cout << "ACTIVATE: " << report << std::endl;
  // Pro Tools leaving the front disarms silently; nothing else is written either way.
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

} // namespace
