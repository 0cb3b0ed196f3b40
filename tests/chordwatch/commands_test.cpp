// The command channel: what ends the agent, what is carried out and in which order, and
// every line that is no command, down to one of many megabytes.

#include "agent_fixture.h"

#include <csignal>

namespace {

using namespace agent;

class Commands : public testing::TestWithParam<Scenario> {};

TEST_P(Commands, AreCarriedOutInOrder) {
  playScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Channel, Commands,
    testing::Values(Scenario{"commands written before ready are carried out after it",
                             {{"activate", proTools}},
                             {owner("PAUSE\nRESUME\nRETURN\n"), answer("ACTIVE"), answer("READY"),
                              answer("ACTIVE"), answer("RETURN_REQUESTED"), silence(), armed(),
                              shows({"launches"}, openProTools)}},
                    Scenario{"a line written in pieces is one command",
                             {{"activate", proTools}},
                             {answer("ACTIVE"), answer("READY"), owner("PA"), silence(), armed(),
                              owner("US"), owner("E\n"), disarmed()}},
                    Scenario{"an unfinished quit is no command while input stays open",
                             {{"activate", proTools}},
                             {answer("ACTIVE"), answer("READY"), owner("QUIT"), silence(),
                              owner("TER\nPAUSE\n"), disarmed(), silence()}}),
    nameOf);

INSTANTIATE_TEST_SUITE_P(
    Ending, Commands,
    testing::Values(
        Scenario{"quit ends the agent and nothing after it is carried out",
                 {{"activate", ownerID()}},
                 {answer("READY"), owner("QUIT\nRETURN\nACTIVATE\nRESUME\n"), ends(),
                  shows({"launches"}, ""), shows({"activations"}, "")}},
        Scenario{"quit while armed",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("QUIT\n"), ends()}},
        Scenario{"quit with carriage return and line feed",
                 {{"activate", finder}},
                 {answer("READY"), owner("QUIT\r\n"), ends()}},
        Scenario{"a last quit without line feed",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("QUIT"), closeInput(), ends()}},
        Scenario{"end of input while armed",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), closeInput(), ends()}},
        Scenario{"end of input while paused",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("PAUSE\n"), disarmed(), closeInput(),
                  ends()}},
        Scenario{"end of input before ready", {}, {closeInput(), answer("READY"), ends()}}),
    nameOf);

// Some owners' runtimes hand the agent a non-blocking pipe, whose reads answer EAGAIN while
// it is empty: the agent waits for input there as anywhere, obeys what comes, and its end
// (or QUIT) ends the agent at once. Each case first shows the agent alive after a silence:
// a press that it answers.
class NonBlockingInput : public testing::TestWithParam<Scenario> {};

TEST_P(NonBlockingInput, IsWaitedForUntilItsEnd) {
  playScenario(GetParam(), /*nonBlockingInput=*/true);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, NonBlockingInput,
    testing::Values(
        Scenario{"silent input that stays open keeps the agent obeying",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), silence(), press("delivered"),
                  answer("REGISTER"), owner("PAUSE\n"), disarmed(), silence(), owner("RESUME\n"),
                  answer("ACTIVE"), owner("RETURN\n"), answer("RETURN_REQUESTED"), silence(),
                  shows({"launches"}, openProTools), closeInput(), endsAtOnce()}},
        Scenario{"a line written in pieces with nothing between is one command",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), silence(), press("delivered"),
                  answer("REGISTER"), owner("PA"), silence(), armed(), owner("US"), silence(),
                  owner("E\n"), disarmed(), closeInput(), endsAtOnce()}},
        Scenario{"quit after a silence",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), silence(), press("delivered"),
                  answer("REGISTER"), owner("QUIT\n"), endsAtOnce(), shows({"launches"}, "")}},
        Scenario{"a last quit without line feed",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), silence(), press("delivered"),
                  answer("REGISTER"), owner("QUIT"), silence(), armed(), closeInput(),
                  endsAtOnce()}},
        Scenario{"end of input while paused",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), silence(), press("delivered"),
                  answer("REGISTER"), owner("PAUSE\n"), disarmed(), silence(), closeInput(),
                  endsAtOnce()}}),
    nameOf);

struct IgnoredLine {
  std::string name;
  std::string bytes; // the line with its line feed
};

void PrintTo(const IgnoredLine& line, std::ostream* stream) {
  *stream << line.name;
}

class Ignored : public testing::TestWithParam<IgnoredLine> {};

// The line is sent once unpaused and once paused, each time followed by RETURN as a
// barrier, so that taking it for any of the five commands would show: ACTIVATE as an
// activation request, RETURN as a second tool start and line, PAUSE as a lost
// registration, RESUME as an "ACTIVE" while paused, QUIT as the end of the agent.
TEST_P(Ignored, LeavesTheAgentArmedAndReading) {
  const std::string& line = GetParam().bytes;
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Process agent = start(desktop);
  play(desktop, agent,
       {answer("ACTIVE"), answer("READY"), owner(line + "RETURN\n"), answer("RETURN_REQUESTED"),
        silence(), armed(), shows({"launches"}, openProTools), shows({"activations"}, ""),
        owner("PAUSE\n" + line + "RETURN\n"), answer("RETURN_REQUESTED"), silence(), disarmed(),
        owner("RESUME\n"), answer("ACTIVE"), press("delivered"), answer("REGISTER")});
}

std::string repeated(const std::string& text, std::size_t count) {
  std::string result;
  result.reserve(text.size() * count);
  for (std::size_t index = 0; index < count; ++index) {
    result += text;
  }
  return result;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Ignored,
    testing::Values(
        IgnoredLine{"Empty", "\n"}, IgnoredLine{"EmptyWithCarriageReturn", "\r\n"},
        IgnoredLine{"CarriageReturnAlone", "\r\r\n"}, IgnoredLine{"LowerCase", "pause\n"},
        IgnoredLine{"FirstLetterUpper", "Resume\n"}, IgnoredLine{"LastLetterLower", "QUIt\n"},
        IgnoredLine{"BlankBefore", " PAUSE\n"}, IgnoredLine{"BlankAfter", "RESUME \n"},
        IgnoredLine{"TabBefore", "\tQUIT\n"}, IgnoredLine{"BlankInside", "ACTI VATE\n"},
        IgnoredLine{"CarriageReturnBetweenWords", "PAUSE\rQUIT\n"},
        IgnoredLine{"CarriageReturnFirst", "\rQUIT\n"},
        IgnoredLine{"TwoCarriageReturns", "QUIT\r\r\n"},
        IgnoredLine{"NulAfter", std::string("QUIT\0\n", 6)},
        IgnoredLine{"NulBefore", std::string("\0PAUSE\n", 7)},
        IgnoredLine{"InvalidUtf8After", "ACTIVATE\xff\n"},
        IgnoredLine{"InvalidUtf8Before", "\xc3\x28RETURN\n"},
        IgnoredLine{"InvalidUtf8Alone", "\xfe\xff\xc0\x80\n"},
        IgnoredLine{"FullwidthLetters", "\xef\xbc\xb1\xef\xbc\xb5\xef\xbc\xa9\xef\xbc\xb4\n"},
        IgnoredLine{"LongerWord", "ACTIVATED\n"}, IgnoredLine{"TwoWords", "RESUMEPAUSE\n"},
        IgnoredLine{"StatusLine", "RETURN_REQUESTED\n"},
        IgnoredLine{"MegabytesAfterAWord", "QUIT" + std::string(4 << 20, 'x') + "\n"},
        IgnoredLine{"MegabytesOfCarriageReturns", "ACTIVATE" + std::string(4 << 20, '\r') + "\n"},
        IgnoredLine{"MegabytesOfWords", repeated("PAUSE\r", 1 << 20) + "\n"}),
    [](const testing::TestParamInfo<IgnoredLine>& info) { return info.param.name; });

// The peak resident memory of a process, in kilobytes.
long peakKilobytes(pid_t pid) {
  std::optional<harness::Memory> memory = harness::memoryOf(pid);
  EXPECT_TRUE(memory) << "no memory figures for " << pid;
  return memory ? memory->peakKilobytes : 0;
}

struct Flood {
  std::string name;
  std::string bytes;
};

void PrintTo(const Flood& flood, std::ostream* stream) {
  *stream << flood.name;
}

constexpr std::size_t floodBytes = 1 << 20;
// AddressSanitizer holds freed memory in quarantine, so that there resident memory grows
// with every allocation ever made and tells nothing about what is held.
constexpr bool memoryIsMeasurable = !harness::underAddressSanitizer;
// ThreadSanitizer shadows every heap byte the agent touches and keeps what it knows of each,
// several times what the agent holds: a million waiting commands take some 10 MiB there.
constexpr long sanitizerFactor = harness::underThreadSanitizer ? 8 : 1;
// Far below what holding the input, or a task for each of its lines, would take.
constexpr long allowedGrowthKilobytes = 2 * 1024 * sanitizerFactor;

class Flooded : public testing::TestWithParam<Flood> {};

// Many megabytes at once, in one line or in millions, are read to their end while the
// agent's memory stays small.
TEST_P(Flooded, ReadsOnWithoutHoldingTheInput) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Process agent = start(desktop);
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  long before = peakKilobytes(agent.pid());
  // A million lines take the main thread a few seconds.
  constexpr harness::Duration floodDeadline = 3 * harness::deadline;
  ASSERT_TRUE(agent.write(GetParam().bytes + "RETURN\n", floodDeadline)) << agent.transcript();
  ASSERT_EQ(agent.readLine(floodDeadline), "RETURN_REQUESTED") << agent.transcript();
  if (memoryIsMeasurable) {
    EXPECT_LT(peakKilobytes(agent.pid()) - before, allowedGrowthKilobytes);
  }
  play(desktop, agent, {silence(), shows({"activations"}, ""), armed()});
}

INSTANTIATE_TEST_SUITE_P(
    Input, Flooded,
    testing::Values(Flood{"OneLine", "ACTIVATE" + std::string(16 * floodBytes, 'A') + "\n"},
                    Flood{"EmptyLines", std::string(floodBytes, '\n')},
                    Flood{"LinesThatAreNoCommand", repeated("pause\n", floodBytes / 6)}),
    [](const testing::TestParamInfo<Flood>& info) { return info.param.name; });

// Reads every line the agent wrote so far and checks that each is one of the expected kind,
// whole; returns how many there were.
int countLines(harness::Process& agent, const std::string& expected) {
  int count = 0;
  while (std::optional<std::string> line = agent.readLine(std::chrono::milliseconds(0))) {
    EXPECT_EQ(*line, expected) << agent.transcript();
    ++count;
  }
  EXPECT_EQ(agent.unreadOutput(), "") << "a torn line\n" << agent.transcript();
  return count;
}

// desktopd stopped for as long as this is held, so that a request of the agent's main thread
// waits for it.
class StoppedDesktop {
public:
  explicit StoppedDesktop(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  ~StoppedDesktop() { kill(pid_, SIGCONT); }
  StoppedDesktop(const StoppedDesktop&) = delete;
  StoppedDesktop& operator=(const StoppedDesktop&) = delete;

private:
  pid_t pid_;
};

struct Backlog {
  std::string name;
  std::string bytes;
  // Whether the main thread is held inside the first command while the rest is read.
  bool mainThreadHeld;
};

void PrintTo(const Backlog& backlog, std::ostream* stream) {
  *stream << backlog.name;
}

class Backlogged : public testing::TestWithParam<Backlog> {};

// The end of input ends the agent at once, however many commands still wait for the main
// thread and whatever the main thread is doing; what the agent wrote until then is whole.
// Waiting commands take only a little memory, so that the reading thread never has to wait.
TEST_P(Backlogged, EndOfInputEndsTheAgentAtOnce) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Process agent = start(desktop);
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  long before = peakKilobytes(agent.pid());
  std::optional<StoppedDesktop> stopped;
  if (GetParam().mainThreadHeld) {
    stopped.emplace(desktop.pid());
  }
  // Megabytes of commands take longer than the usual deadline to go in under a sanitizer on a
  // busy machine (15 s under AddressSanitizer with every core taken twice over); how long is not
  // what this test looks at.
  ASSERT_TRUE(agent.write(GetParam().bytes, std::chrono::minutes(2))) << agent.transcript();
  if (memoryIsMeasurable) {
    EXPECT_LT(peakKilobytes(agent.pid()) - before, allowedGrowthKilobytes);
  }
  agent.closeInput();
  EXPECT_EQ(agent.wait(std::chrono::seconds(1)), 0) << agent.transcript();
  countLines(agent, "ACTIVE");
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Input, Backlogged,
    testing::Values(Backlog{"SixtyThousandCommands", repeated("PAUSE\nRESUME\n", 30'000), false},
                    Backlog{"AMillionCommands", repeated("PAUSE\n", 1'000'000), false},
                    Backlog{"ThousandsOfLinesBehindAHeldCommand",
                            "RETURN\n" + repeated("pause\n", 2'000) + repeated("RESUME\n", 2'000),
                            true}),
    [](const testing::TestParamInfo<Backlog>& info) { return info.param.name; });

// While input stays open, every command is carried out once, in the order read, however many
// arrive at once.
TEST(Backlog, EveryCommandIsCarriedOutOnceInOrder) {
  constexpr int pairs = 10'000;
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Process agent = start(desktop);
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  ASSERT_TRUE(agent.write(repeated("PAUSE\nRESUME\n", pairs) + "RETURN\n")) << agent.transcript();
  for (int pair = 0; pair < pairs; ++pair) {
    ASSERT_EQ(agent.readLine(), "ACTIVE") << "pair " << pair + 1 << "\n" << agent.transcript();
  }
  play(desktop, agent, {answer("RETURN_REQUESTED"), silence(), armed()});
}

// Whether nobody reads the agent's output or it was started with its output closed, it
// keeps obeying; its lines go nowhere, and never into its connection to the desktop.
TEST(ClosedOutput, KeepsTheAgentObeying) {
  for (bool descriptorClosed : {false, true}) {
    SCOPED_TRACE(descriptorClosed ? "started with output closed" : "reader gone");
    harness::Desktop desktop;
    populate(desktop);
    desktop.ctlOk({"activate", proTools});
    harness::Options options = desktop.options();
    options.outputReadable = false;
    options.outputClosed = descriptorClosed;
    harness::Process agent(harness::chordwatchPath(), {ownerID(), keyCode, modifiers}, options);
    ASSERT_TRUE(registrationBecomes(desktop, agent, true));
    EXPECT_EQ(desktop.ctlOk({"press", keyCode, modifiers}), "delivered\n");
    ASSERT_TRUE(agent.write("RETURN\nPAUSE\n")) << agent.transcript();
    EXPECT_TRUE(printsWithin(desktop, {"launches"}, openProTools));
    EXPECT_TRUE(registrationBecomes(desktop, agent, false));
    agent.closeInput();
    EXPECT_EQ(agent.wait(), 0) << agent.transcript();
    EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
  }
}

// Started with its input closed, the agent finds the end of its input at once.
TEST(ClosedInput, EndsTheAgent) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Options options = desktop.options();
  options.inputClosed = true;
  harness::Process agent(harness::chordwatchPath(), {ownerID(), keyCode, modifiers}, options);
  EXPECT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  EXPECT_EQ(agent.readLine(), "READY") << agent.transcript();
  expectCleanEnd(agent);
}

} // namespace
