// The report's rows: whatever a system answers, each stays one row of two cells.

#include "report.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportRow, KeepsEveryAnswerInItsCell) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"macOS", "15.1 (24B83)", "| macOS | 15.1 (24B83) |\n"},
      {"ACTIVATE", "a | b", "| ACTIVATE | a \\| b |\n"},
      {"skipped: Agent.Press", "no event posting\nfor this runner\n",
       "| skipped: Agent.Press | no event posting for this runner |\n"},
      {"  blanks  ", "\t two \r\n\n  words ", "| blanks | two words |\n"},
      {"empty answer", "", "| empty answer | - |\n"},
      {"", "   \n", "| - | - |\n"},
  };
  for (const auto& [what, answer, row] : cases) {
    EXPECT_EQ(smoke::reportRow(what, answer), row) << "what: " << what << ", answer: " << answer;
  }
}

TEST(ReportRow, FollowsTheHeaderAsATableOfTwoColumns) {
  const std::string table =
      smoke::reportHeader() + smoke::reportRow("macOS", "14.2") + smoke::reportRow("x", "y|z");
  EXPECT_EQ(table, "### What this Mac says\n\n| | |\n|---|---|\n"
                   "| macOS | 14.2 |\n"
                   "| x | y\\|z |\n");
}

} // namespace
