// The smoke suite's main: GoogleTest's, with every skipped test and its reason added to the
// report, so that what a run could not try shows beside what it found.

#include "smoke.h"

#include <gtest/gtest.h>

namespace {

class SkipsIntoTheReport : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    if (!result.Skipped()) {
      return;
    }
    std::string reason;
    for (int part = 0; part < result.total_part_count(); ++part) {
      if (result.GetTestPartResult(part).skipped()) {
        reason += result.GetTestPartResult(part).message();
      }
    }
    smoke::report(std::string("skipped: ") + test.test_suite_name() + "." + test.name(), reason);
  }
};

} // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest owns its listeners.
  testing::UnitTest::GetInstance()->listeners().Append(new SkipsIntoTheReport);
  return RUN_ALL_TESTS();
}
