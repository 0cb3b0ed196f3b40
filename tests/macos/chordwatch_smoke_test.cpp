// chordwatch against the real desktop, with the Pro Tools and owner stand-ins.

#include "smoke.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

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
    ASSERT_EQ(owner.launchFailure(), "") << "the owner stand-in did not start";
    ASSERT_TRUE(owner.bringToFront()) << "frontmost: " << frontmostBundleIdentifier().value_or("-");
  }

  // The agent for the owner stand-in, started while Pro Tools is not frontmost.
  Process startAgent(std::uint32_t agentModifiers = modifiers,
                     ChildOutput output = ChildOutput::blocking,
                     const std::string& program = chordwatchPath()) {
    return Process({program, std::to_string(owner.pid()), std::to_string(keyCode),
                    std::to_string(agentModifiers)},
                   output);
  }

  static void expectCleanEnd(Process& agent, Duration within = deadline) {
    EXPECT_EQ(agent.wait(within), 0) << agent.transcript();
    EXPECT_EQ(agent.unreadOutput(), "") << agent.transcript();
    EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
  }

  StandIn owner{ownerStandInBundle(), ownerID};
};

// Unbundled, an executable is background-only by default; inside an application bundle it is
// a regular application unless it says otherwise, so the second row can fail.
TEST_F(Agent, WritesReadyAndRunsBackgroundOnlyAlsoFromInsideABundle) {
  for (const std::string& program : {chordwatchPath(), bundledChordwatchPath()}) {
    SCOPED_TRACE(program);
    Process agent = startAgent(modifiers, ChildOutput::blocking, program);
    ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
    // A process the system lists no application for fails too: then nothing was checked.
    std::string policy;
    EXPECT_TRUE(becomesTrue([&] {
      return (policy = activationPolicyOf(agent.pid())) == "prohibited";
    })) << "activation policy: "
        << policy << "\n"
        << agent.transcript();
    EXPECT_EQ(frontmostBundleIdentifier(), ownerID) << "the agent took the front";
    ASSERT_TRUE(agent.write("QUIT\n"));
    expectCleanEnd(agent);
  }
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
  ASSERT_TRUE(owner.quit()) << "the owner stand-in did not end on SIGTERM";
  expectCleanEnd(agent, 1500ms);
}

TEST_F(Agent, ProToolsInFrontGivesOneActiveAndAnotherApplicationNothing) {
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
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

// ---- Presses

// The two roads of a synthetic press: public reports disagree on whether CGEventPost reaches a
// Carbon hot key at all, and System Events is the other.
enum class Road { eventPost, systemEvents };

std::string nameOf(Road road) {
  return road == Road::eventPost ? "CGEventPost" : "System Events";
}

// One press through road; empty when it was made, else why not.
std::string pressThrough(Road road, std::uint32_t pressedKey, std::uint32_t pressedModifiers) {
  if (road == Road::eventPost) {
    if (!eventPostingAllowed()) {
      return "CGPreflightPostEventAccess() answers no";
    }
    pressKey(pressedKey, pressedModifiers);
    return "";
  }
  Result pressed = pressKeyThroughSystemEvents(pressedKey, pressedModifiers);
  return pressed.status == 0 ? "" : "osascript " + pressed.describe();
}

struct Press {
  std::optional<Road> road; // the one whose press the agent answered; none when neither
  std::optional<std::string> line;
  std::string tried;      // what each road did, for the report
  bool pressMade = false; // whether either road could press at all
};

// Presses through CGEventPost and, when no line comes within a few seconds, through System
// Events, each with Pro Tools frontmost as the press is made, until the agent answers.
Press pressUntilAnswered(Process& agent, std::uint32_t pressedKey, std::uint32_t pressedModifiers) {
  Press press;
  for (Road road : {Road::eventPost, Road::systemEvents}) {
    const std::optional<std::string> frontmost = frontmostBundleIdentifier();
    if (frontmost != proToolsID) {
      press.tried +=
          nameOf(road) + ": not pressed, " + frontmost.value_or("nothing") + " was frontmost; ";
      continue;
    }
    const std::string refused = pressThrough(road, pressedKey, pressedModifiers);
    if (!refused.empty()) {
      press.tried += nameOf(road) + ": " + refused + "; ";
      continue;
    }
    press.pressMade = true;
    press.line = agent.readLine(3s);
    if (press.line) {
      press.road = road;
      press.tried += nameOf(road) + ": " + *press.line;
      return press;
    }
    press.tried += nameOf(road) + ": no line within 3 s; ";
  }
  return press;
}

struct Key {
  const char* name;
  std::uint32_t code;
  std::uint32_t modifiers;
};

void PrintTo(const Key& key, std::ostream* out) {
  *out << key.name;
}

class Presses : public Agent, public testing::WithParamInterface<Key> {};

// The least certain point of the agent: presses reaching a background-only process. F1 is posted
// with the function-key flag its real presses carry, and a letter is pressed too.
TEST_P(Presses, ReachTheAgentWithProToolsInFrontAndNoneWhilePaused) {
  const Key& key = GetParam();
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(proTools.bringToFront());
  Process agent({chordwatchPath(), std::to_string(owner.pid()), std::to_string(key.code),
                 std::to_string(key.modifiers)});
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  const Press press = pressUntilAnswered(agent, key.code, key.modifiers);
  report(std::string("hot key ") + key.name + " under the prohibited activation policy",
         (press.line == "REGISTER" ? "delivered through " + nameOf(*press.road)
                                   : std::string("not delivered")) +
             " (" + press.tried + ")");
  if (!press.pressMade) {
    GTEST_SKIP() << "neither road could press here: " << press.tried;
  }
  ASSERT_EQ(press.line, "REGISTER") << press.tried << "\n" << agent.transcript();

  ASSERT_TRUE(agent.write("PAUSE\n"));
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  ASSERT_EQ(frontmostBundleIdentifier(), proToolsID);
  ASSERT_EQ(pressThrough(*press.road, key.code, key.modifiers), "");
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

INSTANTIATE_TEST_SUITE_P(Keys, Presses,
                         testing::Values(Key{"F1 with Command, Option and Control", keyCode,
                                             modifiers},
                                         Key{"J with Command and Control", 38, 0x100 | 0x1000}),
                         [](const testing::TestParamInfo<Key>& info) {
                           return info.param.code == keyCode ? "F1" : "J";
                         });

TEST_F(Agent, ReturnBringsProToolsToTheFront) {
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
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

// How many times a stand-in recorded an event, in what events() returned.
std::size_t countOf(const std::string& events, const std::string& event) {
  std::istringstream lines(events);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    count += line == event;
  }
  return count;
}

// The owner asks for the front from the agent, which is never active itself. The activation
// requests come first; where the owner is not frontmost a moment later, LaunchServices opens its
// bundle, which the owner sees as a reopen event: the report says which road it took.
TEST_F(Agent, ActivateBringsTheOwnerToTheFrontWithinTwoSeconds) {
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(proTools.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  const std::size_t reopensBefore = countOf(owner.events(), "reopen");
  ASSERT_TRUE(agent.write("ACTIVATE\n"));
  const auto asked = std::chrono::steady_clock::now();
  const bool cameToFront = becomesTrue([] { return frontmostBundleIdentifier() == ownerID; }, 2s);
  const auto took = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked);
  // A reopen event may be recorded a little after the owner is frontmost.
  const bool reopened = becomesTrue(
      [&] { return countOf(owner.events(), "reopen") > reopensBefore; }, cameToFront ? 1s : 0s);
  const std::string road = reopened ? "through LaunchServices (the owner had a reopen event)"
                                    : "through the activation request (no reopen event)";
  const std::string outcome =
      cameToFront
          ? "the owner came to the front after " + std::to_string(took.count()) + " ms, " + road
          : "the owner did not come to the front within 2 s; frontmost: " +
                frontmostBundleIdentifier().value_or("none") +
                (reopened ? "; the owner had a reopen event" : "");
  report("ACTIVATE", outcome);
  EXPECT_TRUE(cameToFront) << outcome;
  // Pro Tools leaving the front disarms silently; nothing else is written either way.
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

// LaunchServices opens a bundle, not a process: with a second instance of the owner's bundle
// running, its open might bring forward, and send the reopen event to, either one. So ACTIVATE
// then makes the activation requests alone, and neither instance gets a reopen event; whether the
// owner came forward all the same is the report's.
TEST_F(Agent, ActivateWithASecondInstanceOfTheOwnersBundleOpensNothing) {
  StandIn sibling(ownerStandInBundle(), ownerID);
  ASSERT_EQ(sibling.launchFailure(), "") << "the second owner stand-in did not start";
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(proTools.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  const auto reopens = [&] {
    return countOf(owner.events(), "reopen") + countOf(sibling.events(), "reopen");
  };
  const std::size_t reopensBefore = reopens();
  ASSERT_TRUE(agent.write("ACTIVATE\n"));
  const bool cameToFront = becomesTrue([] { return frontmostBundleIdentifier() == ownerID; }, 2s);
  // An open would come 0.3 s after ACTIVATE, and its reopen event soon after that.
  const bool reopened = becomesTrue([&] { return reopens() > reopensBefore; }, 1s);
  report("ACTIVATE with a second instance of the owner's bundle running",
         std::string(cameToFront ? "an owner instance came to the front"
                                 : "no owner instance came to the front within 2 s") +
             (reopened ? "; an instance had a reopen event: the bundle was opened"
                       : "; no reopen event"));
  EXPECT_FALSE(reopened) << "the owner's bundle was opened with two instances running";
  agent.closeInput();
  expectCleanEnd(agent);
}

// ---- The owner's end of the pipes

// An owner that stops reading: the agent's next line goes into a pipe without a reader, and
// the agent still ends as asked, not by SIGPIPE (status 141).
TEST_F(Agent, ALineIntoAClosedPipeLeavesItToEndAsAsked) {
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(owner.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  agent.closeOutput();
  // RETURN_REQUESTED goes into the dead pipe; Pro Tools in front shows that the agent got there.
  ASSERT_TRUE(agent.write("RETURN\n"));
  EXPECT_TRUE(becomesTrue([] { return frontmostBundleIdentifier() == proToolsID; }))
      << agent.transcript();
  agent.closeInput();
  EXPECT_EQ(agent.wait(), 0) << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

// An owner on an event loop leaves its end non-blocking and reads late, once the pipe is full:
// every line still arrives, whole and in order.
TEST_F(Agent, ALateReaderOfAFullNonBlockingPipeGetsEveryLineWhole) {
  Process agent = startAgent(modifiers, ChildOutput::nonBlocking);
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  // Each RETURN without Pro Tools answers with the error line: 1500 of them make 94 KB, more
  // than a pipe holds (64 KiB at most).
  constexpr std::size_t returns = 1500;
  std::string commands;
  for (std::size_t count = 0; count < returns; ++count) {
    commands += "RETURN\n";
  }
  ASSERT_TRUE(agent.write(commands)) << agent.transcript();
  // Full: bytes wait in the pipe and the agent adds none for a quarter of a second.
  std::size_t waiting = 0;
  int unchanged = 0;
  EXPECT_TRUE(becomesTrue([&] {
    const std::size_t now = agent.bytesWaitingInPipe();
    unchanged = now > 0 && now == waiting ? unchanged + 1 : 0;
    waiting = now;
    return unchanged == 5;
  })) << "waiting in the pipe: "
      << waiting << " bytes";
  EXPECT_LT(waiting, returns * (proToolsGone.size() + 1))
      << "every line fit: the pipe never filled";
  for (std::size_t count = 0; count < returns; ++count) {
    const std::optional<std::string> line = agent.readLine();
    ASSERT_EQ(line, proToolsGone) << "line " << count + 1 << " of " << returns;
  }
  agent.closeInput();
  expectCleanEnd(agent);
}

// ---- Standard streams closed at start

// What lsof names as the process's descriptor; empty when it has none by that number.
std::string descriptorName(pid_t pid, int descriptor) {
  Result listed = run(
      {"/usr/sbin/lsof", "-a", "-p", std::to_string(pid), "-d", std::to_string(descriptor), "-Fn"});
  const std::size_t name = listed.out.find("\nn");
  if (name == std::string::npos) {
    return "";
  }
  const std::size_t end = listed.out.find('\n', name + 2);
  return listed.out.substr(name + 2, end - name - 2);
}

// An owner may start the agent with a standard stream closed. Each closed one must be /dev/null
// before the frameworks open descriptors of their own, which would otherwise take its number:
// lsof names what each became while the agent still runs, and the agent then does what a
// /dev/null there promises.
class ClosedAtStart : public Agent {
protected:
  // The agent with that descriptor closed by the shell that becomes it.
  Process startWithClosed(int stream, ChildOutput output = ChildOutput::blocking) {
    return Process({"/bin/sh", "-c", "exec \"$0\" \"$@\" " + std::to_string(stream) + "<&-",
                    chordwatchPath(), std::to_string(owner.pid()), std::to_string(keyCode),
                    std::to_string(modifiers)},
                   output);
  }

  // Waits until lsof names the descriptor /dev/null, adds the row, and says what it named.
  static std::string expectDevNull(Process& agent, int stream) {
    std::string name;
    EXPECT_TRUE(becomesTrue([&] {
      return (name = descriptorName(agent.pid(), stream)) == "/dev/null";
    })) << "lsof names descriptor "
        << stream << ": " << (name.empty() ? "none" : name) << "\n"
        << agent.transcript();
    return name.empty() ? "none" : name;
  }
};

// The read that ends the agent comes only after READY, and READY waits for room in a pipe that
// is full at start: until the test reads, the agent runs with the descriptor as the guard left
// it, whatever reading it would do.
TEST_F(ClosedAtStart, InputIsDevNullAndReadsAsTheEndOfInput) {
  Process agent = startWithClosed(0, ChildOutput::fullAtStart);
  const std::string name = expectDevNull(agent, 0);
  EXPECT_EQ(agent.readLine(), "READY") << agent.transcript();
  const std::optional<int> status = agent.wait();
  report("descriptor 0 closed at start",
         "lsof names it: " + name + "; " +
             (status
                  ? "then read as the end of input: the agent ended with " + std::to_string(*status)
                  : std::string("the agent did not end within 10 s")));
  EXPECT_EQ(status, 0) << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

// /dev/null takes every line, and the agent goes on obeying: each RETURN, whose lines go there,
// brings Pro Tools forward. It ends with its input, not at a line.
TEST_F(ClosedAtStart, OutputIsDevNullAndTakesEveryLine) {
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(owner.bringToFront());
  Process agent = startWithClosed(1);
  const std::string name = expectDevNull(agent, 1);
  int returns = 0;
  for (; returns < 2; ++returns) {
    ASSERT_TRUE(agent.write("RETURN\n")) << agent.transcript();
    if (!becomesTrue([] { return frontmostBundleIdentifier() == proToolsID; })) {
      break;
    }
    ASSERT_TRUE(owner.bringToFront());
  }
  const bool running = !agent.wait(Duration(0));
  report("descriptor 1 closed at start",
         "lsof names it: " + name + "; " + std::to_string(returns) +
             " of 2 RETURNs brought Pro Tools forward; " +
             (running ? "the agent ran on" : "the agent had ended"));
  EXPECT_EQ(returns, 2) << "frontmost: " << frontmostBundleIdentifier().value_or("-");
  EXPECT_TRUE(running) << agent.transcript();
  agent.closeInput();
  EXPECT_EQ(agent.wait(), 0) << agent.transcript();
  EXPECT_EQ(agent.unreadOutput(), "") << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

// With no Pro Tools running, RETURN answers with the error line: read before the input closes,
// so that the end of input cannot win the race to a silent pass.
TEST_F(ClosedAtStart, ErrorIsDevNullAndTheLinesStillComeOnOutput) {
  Process agent = startWithClosed(2);
  const std::string name = expectDevNull(agent, 2);
  report("descriptor 2 closed at start", "lsof names it: " + name);
  EXPECT_EQ(agent.readLine(), "READY") << agent.transcript();
  ASSERT_TRUE(agent.write("RETURN\n")) << agent.transcript();
  EXPECT_EQ(agent.readLine(), proToolsGone) << agent.transcript();
  agent.closeInput();
  EXPECT_EQ(agent.wait(), 0) << agent.transcript();
  EXPECT_EQ(agent.unreadOutput(), "") << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

// ---- Shortcuts of Option alone, and with Shift

struct OptionShortcut {
  const char* name;
  std::uint32_t modifiers;
};

void PrintTo(const OptionShortcut& shortcut, std::ostream* out) {
  *out << shortcut.name;
}

class OptionOnly : public Agent, public testing::WithParamInterface<OptionShortcut> {};

// Some systems (macOS 15.0 and 15.1) refuse these or never deliver them: the report records
// what this one answers; the test requires only an answer in the agent's own terms.
TEST_P(OptionOnly, RegistrationAnswersAndTheReportSaysWhat) {
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(proTools.bringToFront());
  Process agent = startAgent(GetParam().modifiers);
  const std::optional<std::string> registration = agent.readLine();
  ASSERT_TRUE(registration == "ACTIVE" ||
              registration.value_or("").starts_with("ERROR: shortcut is unavailable ("))
      << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  std::string answer = "registration: " + *registration;
  if (registration == "ACTIVE") {
    answer += "; a press: " + pressUntilAnswered(agent, keyCode, GetParam().modifiers).tried;
  }
  report(std::string("shortcut of ") + GetParam().name + " (modifiers " +
             std::to_string(GetParam().modifiers) + ")",
         answer);
  agent.closeInput();
  expectCleanEnd(agent);
}

INSTANTIATE_TEST_SUITE_P(Modifiers, OptionOnly,
                         testing::Values(OptionShortcut{"Option", 2048},
                                         OptionShortcut{"Option and Shift", 2048 | 512}),
                         [](const testing::TestParamInfo<OptionShortcut>& info) {
                           return info.param.modifiers == 2048 ? "Option" : "OptionShift";
                         });

} // namespace
