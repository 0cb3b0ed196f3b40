// The oldest macOS each program runs on, in every architecture slice it was built for.

#include "smoke.h"
#include "tool_output.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

using namespace smoke;

// The slices this build makes: CMAKE_OSX_ARCHITECTURES, separated by spaces.
std::set<std::string> builtArchitectures() {
  std::set<std::string> architectures;
  std::istringstream list(ARCHITECTURES);
  for (std::string architecture; std::getline(list, architecture, ' ');) {
    architectures.insert(architecture);
  }
  return architectures;
}

TEST(MinimumSystem, EveryProgramInEverySlice) {
  const std::vector<std::pair<std::string, std::string>> programs = {
      {screenfeedPath(), "11.0"}, {chordwatchPath(), "14.0"}, {badgestampPath(), "14.0"}};
  const std::set<std::string> architectures = builtArchitectures();
  for (const auto& [program, minimum] : programs) {
    Result shown = run({"/usr/bin/otool", "-arch", "all", "-l", program});
    ASSERT_EQ(shown.status, 0) << program << ": " << shown.describe();
    std::vector<Slice> slices = minimumSystems(shown.out);
    std::set<std::string> found;
    for (const Slice& slice : slices) {
      EXPECT_EQ(slice.minimumSystem, minimum) << program << ", slice " << slice.architecture;
      found.insert(slice.architecture.empty() ? *architectures.begin() : slice.architecture);
    }
    EXPECT_EQ(found, architectures) << program << ":\n" << shown.out;
  }
}

} // namespace
