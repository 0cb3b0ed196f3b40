// The harness itself: what a child started with a cleaned environment gets from the test's.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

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

} // namespace
