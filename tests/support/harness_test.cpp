// The harness itself: what a child started with a cleaned environment gets from the test's, the
// quiet check and the non-blocking input that every suite leans on, and the parts of the shared
// core (child_process.h) that only the smoke suite's tests use.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::set<std::string> linesOf(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.insert(line);
  }
  return lines;
}

// The sanitizers' settings and MallocNanoZone reach the child beside its own environment;
// nothing else of the test's does.
TEST(Harness, HandsOnTheSanitizersSettingsAndMallocNanoZoneAlone) {
  ASSERT_EQ(setenv("MallocNanoZone", "0", 1), 0);
  ASSERT_EQ(setenv("HARNESS_NOT_HANDED_ON", "1", 1), 0);
  harness::Options options;
  options.environment = {"THE_CHILDS_OWN=yes"};
  harness::Result result = harness::run("/usr/bin/env", {}, options);
  ASSERT_EQ(result.status, 0) << result.describe();

  std::set<std::string> expected{"THE_CHILDS_OWN=yes", "MallocNanoZone=0"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      expected.insert(std::string(name) + "=" + value);
    }
  }
  EXPECT_EQ(linesOf(result.out), expected) << result.describe();
}

// Output waits in the pipe until read; once it is there, a read with no time to wait takes it.
TEST(ChildProcess, TellsWhatWaitsInThePipeAndReadsItWithoutWaiting) {
  harness::Process child("/bin/sh", {"-c", "printf 'one\\n'; exec /bin/sleep 10"}, {});
  const auto end = std::chrono::steady_clock::now() + harness::deadline;
  while (child.bytesWaitingInPipe() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(child.bytesWaitingInPipe(), 4u) << child.transcript();
  EXPECT_EQ(child.readLine(0ms), "one") << child.transcript();
  EXPECT_EQ(child.bytesWaitingInPipe(), 0u) << child.transcript();
}

// Waits until the child's output pipe holds that many bytes.
bool pipeHolds(const harness::Process& child, std::size_t bytes) {
  const auto end = std::chrono::steady_clock::now() + harness::deadline;
  while (child.bytesWaitingInPipe() < bytes && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child.bytesWaitingInPipe() == bytes;
}

struct Waiting {
  std::string name;
  // What the child writes at once before it falls silent.
  std::string written;
  // The lines the test reads of it before it checks the quiet.
  std::vector<std::string> linesRead;
};

void PrintTo(const Waiting& waiting, std::ostream* stream) {
  *stream << waiting.name;
}

class QuietCheck : public testing::TestWithParam<Waiting> {};

// A line written before the check began is no quiet, whether it still waits in the pipe or
// came in with a line read before; once every line is read, the silent child is quiet.
TEST_P(QuietCheck, ReportsALineThatWaitedBeforeItBegan) {
  const Waiting& waiting = GetParam();
  harness::Process child(
      "/bin/sh", {"-c", "printf '%s' \"$1\"; exec /bin/sleep 10", "sh", waiting.written}, {});
  ASSERT_TRUE(pipeHolds(child, waiting.written.size())) << child.transcript();
  for (const std::string& line : waiting.linesRead) {
    ASSERT_EQ(child.readLine(), line) << child.transcript();
  }
  EXPECT_FALSE(child.quietFor(100ms)) << child.transcript();
  EXPECT_FALSE(child.quietFor(0ms)) << child.transcript();
  while (child.readLine(0ms)) {
  }
  EXPECT_TRUE(child.quietFor(100ms)) << child.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QuietCheck,
    testing::Values(Waiting{"InThePipe", "one\n", {}},
                    Waiting{"ReadAlongWithTheLineBefore", "one\ntwo\n", {"one"}}),
    [](const testing::TestParamInfo<Waiting>& info) { return info.param.name; });

// The option makes the child's own end of its input pipe non-blocking: cat, reading the empty
// pipe, gets EAGAIN and fails at once. Without it cat waits for input, and echoes it.
TEST(ChildProcess, NonBlockingInputIsTheChildsEndOfThePipe) {
  harness::Options nonBlocking;
  nonBlocking.nonBlockingInput = true;
  harness::Process failing("/bin/cat", {}, nonBlocking);
  EXPECT_EQ(failing.wait(), 1) << failing.transcript();
  EXPECT_NE(failing.errorOutput(), "") << failing.transcript();

  harness::Process waiting("/bin/cat", {}, {});
  EXPECT_TRUE(waiting.quietFor()) << waiting.transcript();
  EXPECT_EQ(waiting.wait(0ms), std::nullopt) << waiting.transcript();
  ASSERT_TRUE(waiting.write("line\n")) << waiting.transcript();
  EXPECT_EQ(waiting.readLine(), "line") << waiting.transcript();
  waiting.closeInput();
  EXPECT_EQ(waiting.wait(), 0) << waiting.transcript();
}

// With the reading end closed, the child's next line meets a pipe without a reader.
TEST(ChildProcess, ClosedOutputLeavesTheChildNoReader) {
  harness::Process child("/bin/sh", {"-c", "read line; echo \"$line\""}, {});
  child.closeOutput();
  ASSERT_TRUE(child.write("gone\n")) << child.transcript();
  EXPECT_EQ(child.wait(), 128 + SIGPIPE) << child.transcript();
}

} // namespace
