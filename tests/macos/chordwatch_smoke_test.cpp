// chordwatch against the real desktop, with the Pro Tools and owner stand-ins.

#include "activation_outcome.h"
#include "presses.h"
#include "pro_tools_check.h"
#include "smoke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace smoke;

constexpr const char* proToolsID = "com.avid.ProTools";
constexpr const char* ownerID = "com.example.chordwatch.owner";
// F1 with Command, Option and Control: a combination that no test machine uses for itself.
constexpr std::uint32_t keyCode = 122;
constexpr std::uint32_t modifiers = 0x100 | 0x800 | 0x1000;
const std::string proToolsGone = "ERROR: Pro Tools is no longer running; focus was not returned.";

// The path as the system resolves it, so that two spellings of one bundle compare equal.
std::string resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// On a developer's Mac the real Pro Tools may run: RETURN would reach it, and bring it forward.
// The reason to skip a row that sends RETURN then; none when only the stand-in runs, or none.
std::optional<std::string> anotherProToolsRuns() {
  std::vector<std::optional<std::string>> paths;
  for (const Instance& instance : runningInstances(proToolsID)) {
    paths.push_back(instance.bundlePath ? std::optional(resolved(*instance.bundlePath))
                                        : std::nullopt);
  }
  return otherProToolsRunning(paths, resolved(proToolsStandInBundle()));
}

// A folder of the test's own, removed with what it holds.
class TemporaryFolder {
public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "smoke-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TemporaryFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// The frontmost process, read again and again for period from now, with when.
std::vector<FrontReading> watchFront(Duration period) {
  const auto start = std::chrono::steady_clock::now();
  const auto since = [start] {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
  };
  std::vector<FrontReading> readings;
  do {
    readings.push_back({since(), frontmostProcessIdentifier()});
  } while (since() < period);
  return readings;
}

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
    report(std::string("activation policy of chordwatch, ") +
               (program == chordwatchPath() ? "unbundled" : "inside a bundle of its own"),
           policy + " (read after a turn of the main run loop that a timer made real)");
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

// Each press made, what the agent wrote meanwhile and after, and which press each REGISTER
// answered.
struct Press {
  std::vector<PressMade> made;
  std::vector<LineRead> lines;
  std::string tried; // what each road did, for the report
  Attribution attribution;

  // The roads whose press was, or may have been, answered.
  std::vector<Road> answeredRoads() const {
    std::vector<Road> roads;
    for (std::size_t index = 0; index < made.size(); ++index) {
      if (attribution.deliveries[index] != Delivery::notDelivered) {
        roads.push_back(made[index].road == nameOf(Road::eventPost) ? Road::eventPost
                                                                    : Road::systemEvents);
      }
    }
    return roads;
  }

  // Each press's outcome, for the report.
  std::string outcome() const {
    std::string text;
    for (std::size_t index = 0; index < made.size(); ++index) {
      const Delivery delivery = attribution.deliveries[index];
      text += (text.empty() ? "" : "; ") + made[index].road + ": " +
              (delivery == Delivery::delivered      ? "delivered"
               : delivery == Delivery::notDelivered ? "not delivered"
                                                    : "one of the REGISTERs may be its");
    }
    if (!attribution.problem.empty()) {
      text += (text.empty() ? "" : "; ") + attribution.problem;
    }
    return text.empty() ? "no press made" : text;
  }
};

// How long a road's press is given to answer before the next road is tried, and how long the agent
// is listened to after the last press, so that a late answer is read here and credited to its
// press, not left to break a later quiet.
constexpr Duration pressAnswer = 3s;

// Presses through CGEventPost and, when no line comes within a few seconds, through System
// Events, each with Pro Tools frontmost as the press is made, until the agent answers; then
// listens on and credits each REGISTER to the press it answered.
Press pressUntilAnswered(Process& agent, std::uint32_t pressedKey, std::uint32_t pressedModifiers) {
  Press press;
  const auto start = std::chrono::steady_clock::now();
  const auto since = [start] {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
  };
  const auto listen = [&](Duration period) {
    const auto end = std::chrono::steady_clock::now() + period;
    for (Duration left = period; left > Duration(0);
         left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now())) {
      const std::optional<std::string> line = agent.readLine(left);
      if (!line) {
        return;
      }
      press.lines.push_back({*line, since()});
    }
  };
  for (Road road : {Road::eventPost, Road::systemEvents}) {
    const std::optional<std::string> frontmost = frontmostBundleIdentifier();
    if (frontmost != proToolsID) {
      press.tried +=
          nameOf(road) + ": not pressed, " + frontmost.value_or("nothing") + " was frontmost; ";
      continue;
    }
    // Taken before the press, so that no answer to it can seem to come first.
    const Duration madeAt = since();
    const std::string refused = pressThrough(road, pressedKey, pressedModifiers);
    if (!refused.empty()) {
      press.tried += nameOf(road) + ": " + refused + "; ";
      continue;
    }
    press.made.push_back({nameOf(road), madeAt});
    if (const std::optional<std::string> line = agent.readLine(pressAnswer)) {
      press.lines.push_back({*line, since()});
      break;
    }
    press.tried += nameOf(road) + ": no line within 3 s; ";
  }
  listen(pressAnswer);
  press.attribution = attributeRegisters(press.made, press.lines);
  press.tried += press.outcome();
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
  const std::vector<Road> answered = press.answeredRoads();
  report(std::string("hot key ") + key.name + " under the prohibited activation policy",
         std::string(answered.empty() ? "not delivered" : "delivered") + " (" + press.tried + ")");
  if (press.made.empty()) {
    GTEST_SKIP() << "neither road could press here: " << press.tried;
  }
  ASSERT_EQ(press.attribution.problem, "") << press.tried << "\n" << agent.transcript();
  ASSERT_FALSE(answered.empty()) << press.tried << "\n" << agent.transcript();

  // Paused, no road that reached the agent, or may have, reaches it.
  ASSERT_TRUE(agent.write("PAUSE\n"));
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  for (Road road : answered) {
    ASSERT_EQ(frontmostBundleIdentifier(), proToolsID);
    ASSERT_EQ(pressThrough(road, key.code, key.modifiers), "");
    EXPECT_TRUE(agent.quietFor(pressAnswer)) << nameOf(road) << "\n" << agent.transcript();
  }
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
  if (const std::optional<std::string> reason = anotherProToolsRuns()) {
    GTEST_SKIP() << *reason;
  }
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
  if (const std::optional<std::string> reason = anotherProToolsRuns()) {
    GTEST_SKIP() << *reason;
  }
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
  // What the agent weighs before its second road, as the system gives it for an owner that
  // LaunchServices opened: without both, that road is never taken.
  std::string seen = "the owner is not listed";
  for (const Instance& instance : runningInstances(ownerID)) {
    if (instance.pid == owner.pid()) {
      seen = std::string("the system gives the owner ") +
             (instance.launchedByLaunchServices ? "a launch date" : "no launch date") + " and " +
             (instance.runsBundleExecutable ? "its bundle's own executable"
                                            : "another executable than its bundle's");
    }
  }
  report("ACTIVATE", outcome + "; " + seen);
  EXPECT_TRUE(cameToFront) << outcome;
  // Pro Tools leaving the front disarms silently; nothing else is written either way.
  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  agent.closeInput();
  expectCleanEnd(agent);
}

// LaunchServices opens a bundle, not a process: with a second instance of the owner's bundle
// running, its open might bring forward, and send the reopen event to, either one. So ACTIVATE
// then makes the activation requests alone: neither instance gets a reopen event and the sibling
// never comes forward, told apart by process id. Where the owner's activation is granted at once,
// the agent never reaches that rule, and the report says it was not exercised.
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
  const std::vector<FrontReading> readings = watchFront(2s);
  // An open would come 0.3 s after ACTIVATE, and its reopen event soon after that.
  const bool reopened = becomesTrue([&] { return reopens() > reopensBefore; }, 1s);
  const Verdict verdict = soleInstanceVerdict(readings, owner.pid(), sibling.pid(), reopened);
  report("ACTIVATE with a second instance of the owner's bundle running", verdict.description);
  EXPECT_NE(verdict.kind, Verdict::Kind::broken) << verdict.description;
  agent.closeInput();
  expectCleanEnd(agent);
}

// The open asks for the owner's own installation: a copy of its application running from another
// path, which shares its identifier, is never brought forward in its place. Only where the
// activation request was refused does the agent open the bundle at all.
TEST_F(Agent, ActivateWithACopyAtAnotherPathBringsTheOwnersOwnInstallation) {
  TemporaryFolder folder;
  const std::string copyBundlePath = copyBundle(ownerStandInBundle(), folder.path());
  ASSERT_FALSE(copyBundlePath.empty()) << "the owner stand-in could not be copied";
  StandIn copy(copyBundlePath, ownerID);
  ASSERT_EQ(copy.launchFailure(), "") << "the copy of the owner stand-in did not start";
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(proTools.bringToFront());
  Process agent = startAgent();
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  const std::size_t copyReopensBefore = countOf(copy.events(), "reopen");
  ASSERT_TRUE(agent.write("ACTIVATE\n"));
  const std::vector<FrontReading> readings = watchFront(2s);
  const bool copyReopened =
      becomesTrue([&] { return countOf(copy.events(), "reopen") > copyReopensBefore; }, 1s);
  const Verdict verdict = copyVerdict(readings, owner.pid(), copy.pid(), copyReopened);
  report("ACTIVATE with a copy of the owner's application running from another path",
         verdict.description);
  EXPECT_NE(verdict.kind, Verdict::Kind::broken) << verdict.description;
  agent.closeInput();
  expectCleanEnd(agent);
}

// An owner run directly from its bundle, as in development, is not one that LaunchServices
// launched: its open of the bundle might start a second copy rather than reuse this one. The agent
// takes that road only for an owner with a launch date that runs its bundle's own executable; the
// report says how the system saw this one, and so which way the agent went.
TEST(ExecutedOwner, ActivateStartsNoSecondCopyOfIt) {
  TemporaryFolder folder;
  const std::string bundle = copyBundle(ownerStandInBundle(), folder.path());
  ASSERT_FALSE(bundle.empty()) << "the owner stand-in could not be copied";
  const std::string executable =
      bundle + "/" +
      std::filesystem::relative(ownerStandInExecutable(), ownerStandInBundle()).string();
  ExecutedStandIn owner(executable);
  // Listed once AppKit has started in it.
  std::optional<Instance> seen;
  EXPECT_TRUE(becomesTrue([&] {
    for (const Instance& instance : runningInstances(ownerID)) {
      if (instance.pid == owner.pid()) {
        seen = instance;
      }
    }
    return seen.has_value();
  })) << "the owner stand-in started by exec is not listed as an application";
  ASSERT_TRUE(seen);
  StandIn proTools(proToolsStandInBundle(), proToolsID);
  ASSERT_EQ(proTools.launchFailure(), "");
  ASSERT_TRUE(proTools.bringToFront());
  Process agent({chordwatchPath(), std::to_string(owner.pid()), std::to_string(keyCode),
                 std::to_string(modifiers)});
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  const std::size_t reopensBefore = countOf(owner.events(), "reopen");
  ASSERT_TRUE(agent.write("ACTIVATE\n"));
  const std::vector<FrontReading> readings = watchFront(2s);
  const bool reopened =
      becomesTrue([&] { return countOf(owner.events(), "reopen") > reopensBefore; }, 1s);
  // A second copy: another instance from this bundle, which nothing but an open started.
  std::vector<std::int32_t> copies;
  for (const Instance& instance : runningInstances(ownerID)) {
    if (instance.pid != owner.pid() && instance.bundlePath &&
        resolved(*instance.bundlePath) == resolved(bundle)) {
      copies.push_back(instance.pid);
    }
  }
  const bool cameForward = std::any_of(readings.begin(), readings.end(), [&](const auto& reading) {
    return reading.pid == owner.pid();
  });
  std::string copiesText;
  for (std::int32_t pid : copies) {
    copiesText += " " + std::to_string(pid);
    kill(pid, SIGTERM);
  }
  report("ACTIVATE for an owner started by exec",
         std::string("the system gives it ") +
             (seen->launchedByLaunchServices ? "a launch date" : "no launch date") + " and sees " +
             (seen->runsBundleExecutable ? "its bundle's own executable"
                                         : "another executable than its bundle's") +
             ", so the agent " +
             (seen->launchedByLaunchServices && seen->runsBundleExecutable
                  ? "may open its bundle"
                  : "does not open its bundle") +
             "; it " + (cameForward ? "came" : "did not come") + " forward; " +
             (reopened ? "it had a reopen event; " : "") +
             (copies.empty() ? "no second copy started" : "a second copy started:" + copiesText));
  EXPECT_TRUE(seen->runsBundleExecutable) << "the stand-in runs its bundle's own executable";
  EXPECT_TRUE(copies.empty()) << "a second copy of the owner started:" << copiesText;
  agent.closeInput();
  EXPECT_EQ(agent.wait(), 0) << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

// ---- The owner's end of the pipes

// An owner that stops reading: the agent's next line goes into a pipe without a reader, and
// the agent still ends as asked, not by SIGPIPE (status 141).
TEST_F(Agent, ALineIntoAClosedPipeLeavesItToEndAsAsked) {
  if (const std::optional<std::string> reason = anotherProToolsRuns()) {
    GTEST_SKIP() << *reason;
  }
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
  if (const std::optional<std::string> reason = anotherProToolsRuns()) {
    GTEST_SKIP() << *reason;
  }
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
  if (const std::optional<std::string> reason = anotherProToolsRuns()) {
    GTEST_SKIP() << *reason;
  }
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
  if (const std::optional<std::string> reason = anotherProToolsRuns()) {
    GTEST_SKIP() << *reason;
  }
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
