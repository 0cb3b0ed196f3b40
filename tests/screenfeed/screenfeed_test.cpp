// screenfeed end to end: the real binary against a desktopd of the test's own.

#include "cpu_time.h"
#include "harness.h"
#include "raw_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using harness::Process;

// desktopd's own start-up layout: a 25-point menu bar and a 70-point Dock.
const std::string primary = "0,0,1440,900/0,70,1440,805";
const std::string primaryLine = "[[0,25,1440,805]]";
// A second screen to the right, bottom edges in line.
const std::string right = "1440,0,1920,1080/1440,0,1920,1055";
const std::string twoScreensLine = "[[0,25,1440,805],[1440,-155,1920,1055]]";
// The Dock moved to the left of the primary screen.
const std::string dockLeft = "0,0,1440,900/70,0,1370,875";
const std::string dockLeftLine = "[[70,25,1370,875]]";

class Screenfeed : public testing::Test {
protected:
  Process start(const std::vector<std::string>& arguments = {}, const std::string& argv0 = "") {
    harness::Options options = desktop.options();
    options.argv0 = argv0;
    return Process(harness::screenfeedPath(), arguments, options);
  }

  void setScreens(std::vector<std::string> screens, bool quiet = false) {
    if (quiet) {
      screens.insert(screens.begin(), "--quiet");
    }
    screens.insert(screens.begin(), "screens");
    desktop.ctlOk(screens);
  }

  // Closes standard input and expects a silent end with status 0 and nothing left unread.
  static void expectEndAtEndOfInput(Process& feed) {
    feed.closeInput();
    expectEnded(feed);
  }

  static void expectEnded(Process& feed) {
    EXPECT_EQ(feed.wait(), 0) << feed.transcript();
    EXPECT_EQ(feed.unreadOutput(), "") << feed.transcript();
    EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
  }

  harness::Desktop desktop;
};

// ---- Layouts through the real binary

struct LayoutCase {
  const char* name;
  std::vector<std::string> screens;
  std::string output;
};

void PrintTo(const LayoutCase& layout, std::ostream* out) {
  *out << layout.name;
}

class Layouts : public Screenfeed, public testing::WithParamInterface<LayoutCase> {};

TEST_P(Layouts, OneShotWritesTheLine) {
  const LayoutCase& layout = GetParam();
  setScreens(layout.screens);
  harness::Result result = harness::run(harness::screenfeedPath(), {"--once"}, desktop.options());
  EXPECT_EQ(result.status, 0) << layout.name << ": " << result.describe();
  EXPECT_EQ(result.out, layout.output) << layout.name << ": " << result.describe();
  EXPECT_EQ(result.err, "") << layout.name << ": " << result.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layouts,
    testing::Values(
        LayoutCase{"menu bar only", {"0,0,1440,900/0,0,1440,867"}, "[[0,33,1440,867]]\n"},
        LayoutCase{"second screen to the right", {primary, right}, twoScreensLine + "\n"},
        LayoutCase{"second screen above",
                   {primary, "0,900,1920,1080/0,900,1920,1055"},
                   "[[0,25,1440,805],[0,-1055,1920,1055]]\n"},
        LayoutCase{"second screen to the left",
                   {primary, "-1920,0,1920,1080/-1920,0,1920,1055"},
                   "[[0,25,1440,805],[-1920,-155,1920,1055]]\n"},
        LayoutCase{"first screen away from the origin",
                   {"100,200,800,600/100,200,800,575"},
                   "[[100,25,800,575]]\n"},
        LayoutCase{
            "negative sizes", {"1440,900,-1440,-900/1440,875,-1440,-805"}, primaryLine + "\n"},
        LayoutCase{"halves of x",
                   {"0,0,1440,900/0.5,70,1440,805", "-1440,0,1440,900/-0.5,70,1440,805"},
                   "[[1,25,1440,805],[-1,25,1440,805]]\n"},
        LayoutCase{"y rounded after the difference",
                   {"0,0,1440,900/0,69.5,1440,805"},
                   "[[0,26,1440,805]]\n"},
        LayoutCase{"largest x in range",
                   {"0,0,1440,900/9223372036854774784,70,1440,805"},
                   "[[9223372036854774784,25,1440,805]]\n"},
        LayoutCase{"x past the range", {"0,0,1440,900/9223372036854775808,70,1440,805"}, ""},
        LayoutCase{"no screens", {}, ""}));

// ---- "--once"

struct ArgumentCase {
  std::string argv0; // empty: the binary's path
  std::vector<std::string> arguments;
};

void PrintTo(const ArgumentCase& arguments, std::ostream* out) {
  *out << "argv0 '" << arguments.argv0 << "', arguments";
  for (const std::string& argument : arguments.arguments) {
    *out << " '" << argument << "'";
  }
}

// A pipe of the test's own, with bytes waiting in it, handed to the program as its standard
// input: the test keeps both ends, so that it can read what the program left.
class WaitingInput {
public:
  explicit WaitingInput(std::string_view bytes) {
    if (pipe(ends_) != 0) {
      throw std::runtime_error("pipe failed");
    }
    for (int fd : ends_) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    EXPECT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~WaitingInput() {
    for (int fd : ends_) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  WaitingInput(const WaitingInput&) = delete;
  WaitingInput& operator=(const WaitingInput&) = delete;

  int readEnd() const { return ends_[0]; }

  // Once the program has ended: closes the write end and reads what is left to its end.
  std::string unread() {
    close(ends_[1]);
    ends_[1] = -1;
    std::string left;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(ends_[0], buffer, sizeof buffer)) > 0) {
      left.append(buffer, static_cast<std::size_t>(got));
    }
    return left;
  }

private:
  int ends_[2] = {-1, -1};
};

class OneShot : public Screenfeed, public testing::WithParamInterface<ArgumentCase> {};

// Standard input stays open with lines waiting in it: the one-shot run ends without waiting
// for it and without reading a byte of it. Run several times, since a reader that starts
// before the one-shot end races with that end.
TEST_P(OneShot, PublishesOnceAndEndsWithoutReadingItsInput) {
  constexpr int runs = 8;
  const std::string waiting = "lines of the owner\nwaiting to be read\n";
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    WaitingInput input(waiting);
    harness::Options options = desktop.options();
    options.argv0 = GetParam().argv0;
    options.inputFrom = input.readEnd();
    Process feed(harness::screenfeedPath(), GetParam().arguments, options);
    EXPECT_EQ(feed.readLine(), primaryLine) << feed.transcript();
    expectEnded(feed);
    ASSERT_EQ(input.unread(), waiting) << feed.transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, OneShot,
    testing::Values(ArgumentCase{"", {"--once"}}, ArgumentCase{"", {"--once", "extra"}},
                    ArgumentCase{"", {"extra", "--once"}}, ArgumentCase{"", {"a", "--once", "b"}},
                    ArgumentCase{"", {"--once", "--once"}}, ArgumentCase{"--once", {}},
                    ArgumentCase{"--once", {"extra"}}));

class NotOneShot : public Screenfeed, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(NotOneShot, RunsUntilEndOfInput) {
  Process feed = start(GetParam().arguments, GetParam().argv0);
  EXPECT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  EXPECT_EQ(feed.wait(harness::quietPeriod), std::nullopt) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

INSTANTIATE_TEST_SUITE_P(
    NearMisses, NotOneShot,
    testing::Values(ArgumentCase{"", {}}, ArgumentCase{"", {"--ONCE"}},
                    ArgumentCase{"", {"--Once"}}, ArgumentCase{"", {"--onc"}},
                    ArgumentCase{"", {"--oncex"}}, ArgumentCase{"", {"--once="}},
                    ArgumentCase{"", {"--once "}}, ArgumentCase{"", {" --once"}},
                    ArgumentCase{"", {"x--once"}}, ArgumentCase{"", {"once"}},
                    ArgumentCase{"", {"-once"}}, ArgumentCase{"", {"\u2014once"}},
                    ArgumentCase{"", {""}}, ArgumentCase{"", {"--once extra"}},
                    ArgumentCase{"./--once", {}}, ArgumentCase{"/usr/bin/--once", {"-"}}));

// ---- Standard input

TEST_F(Screenfeed, InputAtEndAtStartEndsAfterTheStartUpLine) {
  harness::Result result = harness::run(harness::screenfeedPath(), {}, desktop.options());
  EXPECT_EQ(result.status, 0) << result.describe();
  EXPECT_EQ(result.out, primaryLine + "\n") << result.describe();
  EXPECT_EQ(result.err, "") << result.describe();
}

TEST_F(Screenfeed, LinesOnInputAreIgnored) {
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  std::string input = "--once\nQUIT\n\n\r\n";
  input += std::string("\xff\xfe\0 not text\n", 13);
  input += std::string(1 << 20, 'x'); // a long line, unfinished
  EXPECT_TRUE(feed.write(input)) << feed.transcript();
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  EXPECT_EQ(feed.wait(0ms), std::nullopt) << feed.transcript();
  setScreens({primary, right});
  EXPECT_EQ(feed.readLine(), twoScreensLine) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

// Resident memory of a process, in bytes.
std::size_t residentBytes(pid_t pid) {
  std::optional<harness::Memory> memory = harness::memoryOf(pid);
  EXPECT_TRUE(memory) << "no memory figures for " << pid;
  return memory ? static_cast<std::size_t>(memory->residentKilobytes) * 1024 : 0;
}

// A blocking input, and a non-blocking one as some owners' runtimes hand the program, whose
// reads of an empty pipe answer EAGAIN.
class Inputs : public Screenfeed, public testing::WithParamInterface<bool> {
protected:
  Process startOnInput() {
    harness::Options options = desktop.options();
    options.nonBlockingInput = GetParam();
    return Process(harness::screenfeedPath(), {}, options);
  }
};

// An owner that writes far more than a pipe holds is never held up: what it writes is read and
// dropped as it comes, a chunk at a time, so that it does not grow memory either, and the end
// of input still ends the program.
TEST_P(Inputs, ChattyInputIsDroppedAsItComes) {
  Process feed = startOnInput();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  std::size_t before = residentBytes(feed.pid());
  // A megabyte at a time: the harness's write is slow on one huge buffer.
  const std::string megabyte(1 << 20, 'x');
  constexpr std::size_t written = 64 * (1 << 20);
  for (std::size_t sent = 0; sent < written; sent += megabyte.size()) {
    ASSERT_TRUE(feed.write(megabyte)) << "held up after " << sent << " bytes\n"
                                      << feed.transcript();
  }
  std::size_t after = residentBytes(feed.pid());
  // Holding the input would take all of it; a chunk at a time takes nothing to speak of.
  EXPECT_LT(after, before + written / 4) << "before " << before << ", after " << after;
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

// With nothing happening, the input watcher blocks until input comes and the poll ticks four
// times a second: next to no processor time.
TEST_P(Inputs, IdleUsesNextToNoProcessorTime) {
  Process feed = startOnInput();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  harness::expectIdle(feed);
  expectEndAtEndOfInput(feed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Inputs, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "NonBlocking" : "Blocking";
                         });

// ---- Changes of the layout

TEST_F(Screenfeed, NotifiedChangeWritesOneLine) {
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  setScreens({primary, right});
  EXPECT_EQ(feed.readLine(), twoScreensLine) << feed.transcript();
  // The notification and the next tick of the poll see the same change: one line.
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

// Changes that no notification announces, each made at a random point of the quarter second
// after the line before it, which the start or a tick of the poll wrote. A quarter-second poll
// finds each within that quarter second; the bound leaves room for a sanitized build on a
// loaded machine, yet a poll of a second would find none of them before it: its next tick is
// a second after the line before.
TEST_F(Screenfeed, PollFindsEachQuietChangeWithinAQuarterSecond) {
  constexpr int changes = 8;
  constexpr auto bound = 600ms;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> offsetMilliseconds(0, 249);
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  std::string found;
  for (int change = 0; change < changes; ++change) {
    const int offset = offsetMilliseconds(random);
    // Not a wait for anything: the point of the period where the change lands.
    std::this_thread::sleep_for(std::chrono::milliseconds(offset));
    const auto& [screens, line] =
        change % 2 == 0 ? std::pair{dockLeft, dockLeftLine} : std::pair{primary, primaryLine};
    setScreens({screens}, /*quiet=*/true);
    auto changed = std::chrono::steady_clock::now();
    ASSERT_EQ(feed.readLine(), line) << feed.transcript();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - changed);
    found += " " + std::to_string(offset) + "+" + std::to_string(took.count());
    EXPECT_LT(took, bound) << "change " << change + 1
                           << " (changed at ms + found after ms):" << found;
  }
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

// A screens request as desktopctl makes it from "X,Y,W,H/VX,VY,VW,VH" texts.
wire::Fields screensRequest(const std::vector<std::string>& screens, bool quiet) {
  wire::Fields request{"screens", quiet ? "1" : "0", std::to_string(screens.size())};
  for (const std::string& screen : screens) {
    std::size_t start = 0;
    for (std::size_t end = 0; end != std::string::npos; start = end + 1) {
      end = screen.find_first_of(",/", start);
      request.push_back(screen.substr(start, end == std::string::npos ? end : end - start));
    }
  }
  return request;
}

// The notification publishes a change at once, not at the poll's next tick. Each round first
// lines up with the poll: a quiet change, which only a tick finds, and its line; at once after
// that line comes a notified change, a quarter second before the poll's next tick could find
// it. Most notified changes must be published within half that: the median leaves room for a
// loaded machine, and the poll alone would bring hardly any so soon.
TEST_F(Screenfeed, NotifiedChangeIsPublishedWithoutWaitingForThePoll) {
  constexpr int rounds = 7;
  constexpr auto bound = 125ms;
  // Requests straight on the socket: a change lands the moment it is sent, with no process
  // to start first.
  RawClient screensClient(desktop.socketPath());
  ASSERT_TRUE(screensClient.connected());
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  std::vector<std::chrono::milliseconds> took;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_EQ(screensClient.ask(screensRequest({dockLeft}, /*quiet=*/true)), wire::Fields{"ok"});
    ASSERT_EQ(feed.readLine(), dockLeftLine) << feed.transcript();
    auto changed = std::chrono::steady_clock::now();
    ASSERT_EQ(screensClient.ask(screensRequest({primary}, /*quiet=*/false)), wire::Fields{"ok"});
    ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - changed));
  }
  std::string found;
  for (std::chrono::milliseconds each : took) {
    found += " " + std::to_string(each.count());
  }
  std::sort(took.begin(), took.end());
  EXPECT_LT(took[rounds / 2], bound) << "published after (ms):" << found;
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

TEST_F(Screenfeed, UnchangedLayoutWritesNothing) {
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  setScreens({primary});
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  setScreens({primary}, /*quiet=*/true);
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

TEST_F(Screenfeed, LayoutThatChangesBackWritesEachTime) {
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  for (const auto& [screens, line] :
       {std::pair{dockLeft, dockLeftLine}, std::pair{primary, primaryLine},
        std::pair{dockLeft, dockLeftLine}}) {
    setScreens({screens});
    EXPECT_EQ(feed.readLine(), line) << feed.transcript();
  }
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

TEST_F(Screenfeed, NoScreensThenTheLastLayoutAgainWritesNothing) {
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  setScreens({});
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  setScreens({primary});
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  setScreens({primary, right});
  EXPECT_EQ(feed.readLine(), twoScreensLine) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

TEST_F(Screenfeed, NoScreensAtStartWritesNothingUntilOneComes) {
  setScreens({});
  Process feed = start();
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  setScreens({primary});
  EXPECT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

// A sample with a value out of range writes nothing and leaves the last line as it was.
TEST_F(Screenfeed, OutOfRangeSampleWritesNothing) {
  Process feed = start();
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  setScreens({primary, "1440,0,1920,1080/1440,0,10000000000000000000,1055"});
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  setScreens({primary});
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  setScreens({primary, right});
  EXPECT_EQ(feed.readLine(), twoScreensLine) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

// ---- Standard output

TEST_F(Screenfeed, ClosedOutputEndsTheProgram) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--once"}}) {
    harness::Options options = desktop.options();
    options.outputReadable = false;
    Process feed(harness::screenfeedPath(), arguments, options);
    // Standard input stays open: the failed write alone ends it.
    EXPECT_EQ(feed.wait(), 0) << feed.transcript();
    EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
  }
}

// A layout of many screens side by side, each line longer than a pipe holds, so that every
// line meets a full pipe on its way out. Layouts of different steps differ in every record.
struct WideLayout {
  std::vector<std::string> screens;
  std::string line;
};

WideLayout wideLayout(int step) {
  constexpr int screenCount = 4000;
  WideLayout layout;
  layout.line = "[";
  for (int index = 0; index < screenCount; ++index) {
    const std::string x = std::to_string(index * 1440);
    const std::string height = std::to_string(805 - step);
    layout.screens.push_back(x + ",0,1440,900/" + x + ",70,1440," + height);
    layout.line +=
        (index > 0 ? ",[" : "[") + x + "," + std::to_string(25 + step) + ",1440," + height + "]";
  }
  layout.line += "]";
  return layout;
}

// An owner that leaves its end of the pipe non-blocking and reads only after the layout has
// changed many times: every line arrives whole, in order, the last one the final layout.
TEST_F(Screenfeed, LateReaderOnANonBlockingPipeGetsWholeLinesInOrder) {
  constexpr int steps = 12;
  std::vector<WideLayout> layouts;
  for (int step = 0; step < steps; ++step) {
    layouts.push_back(wideLayout(step));
  }
  setScreens(layouts.front().screens, /*quiet=*/true);
  harness::Options options = desktop.options();
  options.lateReader = true;
  Process feed(harness::screenfeedPath(), {}, options);
  for (const WideLayout& layout : layouts) {
    setScreens(layout.screens);
  }

  // Layouts may be skipped, since each sample reads the screens as they are by then.
  int previous = -1;
  while (previous != steps - 1) {
    std::optional<std::string> line = feed.readLine();
    ASSERT_TRUE(line) << "after layout " << previous << "\n" << feed.transcript();
    auto found = std::find_if(layouts.begin(), layouts.end(),
                              [&](const WideLayout& layout) { return layout.line == *line; });
    ASSERT_NE(found, layouts.end()) << "a line that is no layout\n" << feed.transcript();
    int step = static_cast<int>(found - layouts.begin());
    ASSERT_GT(step, previous) << "out of order\n" << feed.transcript();
    previous = step;
  }
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  expectEndAtEndOfInput(feed);
}

// ---- Standard input

// Some owners' runtimes hand the program a non-blocking pipe, whose reads answer EAGAIN while
// it is empty: that is no end. The program publishes on, and the real end ends it at once.
TEST_F(Screenfeed, NonBlockingInputIsWaitedForUntilItsEnd) {
  harness::Options options = desktop.options();
  options.nonBlockingInput = true;
  Process feed(harness::screenfeedPath(), {}, options);
  ASSERT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  EXPECT_EQ(feed.wait(harness::quietPeriod), std::nullopt) << feed.transcript();
  setScreens({primary, right});
  EXPECT_EQ(feed.readLine(), twoScreensLine) << feed.transcript();
  EXPECT_TRUE(feed.write("lines of the owner\n")) << feed.transcript();
  EXPECT_TRUE(feed.quietFor()) << feed.transcript();
  setScreens({dockLeft}, /*quiet=*/true);
  EXPECT_EQ(feed.readLine(), dockLeftLine) << feed.transcript();
  feed.closeInput();
  EXPECT_EQ(feed.wait(1s), 0) << feed.transcript();
  expectEnded(feed);
}

TEST_F(Screenfeed, ClosedInputEndsTheProgram) {
  harness::Options options = desktop.options();
  options.inputClosed = true;
  Process feed(harness::screenfeedPath(), {}, options);
  EXPECT_EQ(feed.readLine(), primaryLine) << feed.transcript();
  EXPECT_EQ(feed.wait(), 0) << feed.transcript();
  EXPECT_EQ(feed.unreadOutput(), "") << feed.transcript();
  EXPECT_EQ(feed.errorOutput(), "") << feed.transcript();
}

} // namespace
