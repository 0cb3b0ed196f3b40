// Start-up: which command lines start the agent and with which shortcut, which end it with
// status 2 in silence, and the owner watch.

#include "agent_fixture.h"

#include <chrono>
#include <csignal>

namespace {

using namespace agent;

// "{owner}" in an argument stands for the owner's process id.
std::vector<std::string> withOwner(std::vector<std::string> arguments) {
  // Each argument is checked on its own, and only the first "{owner}" in it is replaced, so
  // "+{owner}" becomes a plus sign followed by the owner's id, while "{owner} 0 256" stays one
  // argument that holds spaces.
  for (std::string& argument : arguments) {
    const std::string placeholder = "{owner}";
    if (std::size_t at = argument.find(placeholder); at != std::string::npos) {
      argument.replace(at, placeholder.size(), ownerID());
    }
  }
  return arguments;
}

// Gives readable parameter descriptions through gtest's printer; PrintTo of GoodCommandLine below
// relies on it.
std::string shown(const std::vector<std::string>& arguments) {
  return testing::PrintToString(arguments);
}

class BadCommandLine : public testing::TestWithParam<std::vector<std::string>> {};

// The hotkeys listing must stay empty: a rejected command line ends the agent before any shortcut
// is registered, and nothing reaches standard output or standard error.
TEST_P(BadCommandLine, EndsWithStatusTwoInSilence) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Result result =
      harness::run(harness::chordwatchPath(), withOwner(GetParam()), desktop.options());
  EXPECT_EQ(result.status, 2) << result.describe();
  EXPECT_EQ(result.out, "") << result.describe();
  EXPECT_EQ(result.err, "") << result.describe();
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), "");
}

using Arguments = std::vector<std::string>;

// Wrong counts: none, one, two and four arguments (one with an empty fourth), and three values
// packed into a single argument.
INSTANTIATE_TEST_SUITE_P(Count, BadCommandLine,
                         testing::Values(Arguments{}, Arguments{"{owner}"},
                                         Arguments{"{owner}", "0"},
                                         Arguments{"{owner}", "0", "256", "0"},
                                         Arguments{"{owner}", "0", "256", ""},
                                         Arguments{"{owner} 0 256"}));

// 2147483648 is one past the largest signed 32-bit value, and 4294967297 would become 1 if cut to
// 32 bits; zero, any sign of zero, negatives, blanks, hex and a doubled sign are all refused for
// the owner.
INSTANTIATE_TEST_SUITE_P(
    OwnerID, BadCommandLine,
    testing::Values(Arguments{"0", "0", "256"}, Arguments{"-0", "0", "256"},
                    Arguments{"-7", "0", "256"}, Arguments{"2147483648", "0", "256"},
                    Arguments{"4294967297", "0", "256"}, Arguments{"-2147483648", "0", "256"},
                    Arguments{"seventy", "0", "256"}, Arguments{"", "0", "256"},
                    Arguments{" {owner}", "0", "256"}, Arguments{"{owner} ", "0", "256"},
                    Arguments{"0x2A", "0", "256"}, Arguments{"+-{owner}", "0", "256"}));

// 127 is accepted further down, so 128 is the first key code over the range; 4294967296 is 2^32,
// which would become 0 if cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    KeyCode, BadCommandLine,
    testing::Values(Arguments{"{owner}", "128", "256"}, Arguments{"{owner}", "-1", "256"},
                    Arguments{"{owner}", "4294967296", "256"},
                    Arguments{"{owner}", "4294967295", "256"}, Arguments{"{owner}", "", "256"},
                    Arguments{"{owner}", " 0", "256"}, Arguments{"{owner}", "0 ", "256"},
                    Arguments{"{owner}", "4 2", "256"}, Arguments{"{owner}", "0x2A", "256"},
                    Arguments{"{owner}", "1.0", "256"}, Arguments{"{owner}", "A", "256"}));

// The accepted table allows 0, 256, 512, 768, 2048, 4096 and 6912 (256+512+2048+4096); 6913 and
// 7936 add 1 and 1024 to that sum, and 65792 and 4294967552 are 256 plus 65536 and plus 2^32.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, BadCommandLine,
    testing::Values(Arguments{"{owner}", "0", "1024"}, Arguments{"{owner}", "0", "6913"},
                    Arguments{"{owner}", "0", "1"}, Arguments{"{owner}", "0", "7936"},
                    Arguments{"{owner}", "0", "65792"}, Arguments{"{owner}", "0", "-256"},
                    Arguments{"{owner}", "0", "4294967552"}, Arguments{"{owner}", "0", ""},
                    Arguments{"{owner}", "0", "256 "}, Arguments{"{owner}", "0", "0x100"}));

// Every argument bad at once, so that whichever is examined first, the status is the same.
INSTANTIATE_TEST_SUITE_P(AllBad, BadCommandLine,
                         testing::Values(Arguments{"0", "128", "1024"},
                                         Arguments{"x", "x", "x", "x"}));

// Pairs a command line with the "key code modifiers" text it is expected to register.
struct GoodCommandLine {
  std::vector<std::string> arguments;
  std::string shortcut; // the key code and modifiers desktopd shows
};

void PrintTo(const GoodCommandLine& line, std::ostream* stream) {
  *stream << shown(line.arguments);
}

class AcceptedCommandLine : public testing::TestWithParam<GoodCommandLine> {};

// After ACTIVE and READY, the desktop must list one registration by the agent with the parsed
// values and shortcutIdentifier, and then nothing more is written.
TEST_P(AcceptedCommandLine, ArmsThatShortcut) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Process agent =
      desktop.start(harness::chordwatchPath(), withOwner(GetParam().arguments));
  play(desktop, agent,
       {answer("ACTIVE"), answer("READY"),
        shows({"hotkeys"}, "{agent} " + GetParam().shortcut + " " + shortcutIdentifier + "\n"),
        silence()});
}

// A leading plus sign or leading zeros are accepted and dropped ("+42" is registered as 42,
// "000768" as 768), and "-0" counts as 0.
INSTANTIATE_TEST_SUITE_P(Table, AcceptedCommandLine,
                         testing::Values(GoodCommandLine{{"{owner}", "0", "256"}, "0 256"},
                                         GoodCommandLine{{"+{owner}", "+42", "+768"}, "42 768"},
                                         GoodCommandLine{{"00{owner}", "0042", "000768"}, "42 768"},
                                         GoodCommandLine{{"{owner}", "-0", "-0"}, "0 0"},
                                         GoodCommandLine{{"{owner}", "127", "6912"}, "127 6912"},
                                         GoodCommandLine{{"{owner}", "0", "0"}, "0 0"},
                                         GoodCommandLine{{"{owner}", "12", "4096"}, "12 4096"},
                                         GoodCommandLine{{"{owner}", "12", "2048"}, "12 2048"},
                                         GoodCommandLine{{"{owner}", "12", "512"}, "12 512"}));

TEST(OwnerWatch, EndsTheAgentSoonAfterTheOwner) {
  using Clock = std::chrono::steady_clock;
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  // Thirty seconds outlasts every wait in this test, so the owner ends only when it is killed.
  harness::Process owner("/bin/sleep", {"30"}, {});
  harness::Process agent =
      desktop.start(harness::chordwatchPath(), {std::to_string(owner.pid()), keyCode, modifiers});
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  // Alive across two ticks of the watch while the owner runs.
  ASSERT_EQ(agent.wait(std::chrono::milliseconds(2500)), std::nullopt) << agent.transcript();
  // SIGKILL ends the owner at once; the reap after it makes its id name no process.
  kill(owner.pid(), SIGKILL);
  // Reaped, so that its id names no process any more.
  ASSERT_TRUE(owner.wait());
  // Taken after the reap, so the measured time covers only how long the agent takes to notice.
  auto ownerGone = Clock::now();
  expectCleanEnd(agent);
  // One tick of the watch, and room for a loaded machine.
  EXPECT_LT(Clock::now() - ownerGone, std::chrono::milliseconds(2500));
}

// 2147483647 passes the parser as the largest signed 32-bit value but names no process; Pro Tools
// is never activated here, so READY is the first line.
TEST(OwnerWatch, AnOwnerIdThatNamesNoProcessEndsTheAgent) {
  harness::Desktop desktop;
  populate(desktop);
  harness::Process agent =
      desktop.start(harness::chordwatchPath(), {"2147483647", keyCode, modifiers});
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  expectCleanEnd(agent);
}

// When no other user is available, the test is skipped.
TEST(OwnerWatch, AnOwnerThatMayNotBeSignalledCountsAsAlive) {
  std::optional<harness::User> user = harness::otherUser();
  if (!user) {
    GTEST_SKIP() << "needs root to run the agent as another user";
  }
  // The desktop runs the agent as that other user.
  harness::Desktop desktop(user);
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  // Process 1 belongs to root: signalling it from another user fails with EPERM.
  harness::Process agent = desktop.start(harness::chordwatchPath(), {"1", keyCode, modifiers});
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  // Two ticks pass with the agent still running, so a signal check that fails with EPERM must not
  // end it.
  ASSERT_EQ(agent.wait(std::chrono::milliseconds(2500)), std::nullopt) << agent.transcript();
  // Still running, it answers commands: PAUSE disarms, and RESUME arms again and writes ACTIVE.
  play(desktop, agent,
       {silence(), owner("PAUSE\n"), disarmed(), owner("RESUME\n"), answer("ACTIVE")});
}

} // namespace
