// The harness itself: what a child started with a cleaned environment gets from the test's, and
// the parts of the shared core (child_process.h) that only the smoke suite's tests use.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace {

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
  EXPECT_EQ(child.readLine(std::chrono::milliseconds(0)), "one") << child.transcript();
  EXPECT_EQ(child.bytesWaitingInPipe(), 0u) << child.transcript();
}

// With the reading end closed, the child's next line meets a pipe without a reader.
TEST(ChildProcess, ClosedOutputLeavesTheChildNoReader) {
  harness::Process child("/bin/sh", {"-c", "read line; echo \"$line\""}, {});
  child.closeOutput();
  ASSERT_TRUE(child.write("gone\n")) << child.transcript();
  EXPECT_EQ(child.wait(), 128 + SIGPIPE) << child.transcript();
}

} // namespace
