// The lines the real agent writes, each provoked on the virtual desktop and compared with its row
// of the table of chordwatch's lines: the ERROR lines among them, one for each row of a tool that
// did not start, with that row's description.

#include "agent_fixture.h"
#include "contract_tables.h"

#include <optional>

namespace {

using namespace agent;

using LineRow = contract::StatusLineRow;

// Read as the tests are made, before any runs: a table that cannot be read gives no rows here
// and fails TheTableIsRead.
std::vector<LineRow> lineRows() {
  try {
    return contract::statusLineRows();
  } catch (const std::exception&) {
    return {};
  }
}

TEST(LineRowsTable, TheTableIsRead) {
  EXPECT_FALSE(contract::statusLineRows().empty());
}

// The line of the table's first row of that meaning (and value, when one is given).
std::string tableLine(const std::vector<LineRow>& rows, const std::string& meaning,
                      const std::optional<std::string>& value = std::nullopt) {
  for (const LineRow& row : rows) {
    if (row.meaning == meaning && (!value || row.value == *value)) {
      return row.line;
    }
  }
  return "(no row of meaning " + meaning + " " + value.value_or("") + ")";
}

std::vector<Scenario> lineScenarios() {
  std::vector<LineRow> rows = lineRows();
  // The virtual desktop refuses a combination that desktopctl reserve holds with this status.
  const std::string reservedStatus = "-9878";
  std::vector<Scenario> scenarios = {
      Scenario{"a press",
               {{"activate", proTools}},
               {answer(tableLine(rows, "active")), answer(tableLine(rows, "ready")), armed(),
                press("delivered"), answer(tableLine(rows, "register")), silence()}},
      Scenario{"a combination held by another application",
               {{"reserve", keyCode, modifiers}, {"activate", proTools}},
               {answer(tableLine(rows, "unavailable", reservedStatus)),
                answer(tableLine(rows, "ready")), silence()}},
      Scenario{"a return with no pro tools",
               {{"quit", proTools}, {"activate", finder}},
               {answer(tableLine(rows, "ready")), owner("RETURN\n"),
                answer(tableLine(rows, "pro-tools-gone")), silence()}},
  };
  // Each description a return-failed line carries, given to the tool's failure: what follows the
  // part that all those lines share.
  std::optional<std::string> shared;
  for (const LineRow& row : rows) {
    if (row.meaning == "return-failed") {
      std::size_t common = 0;
      while (shared && common < shared->size() && common < row.line.size() &&
             (*shared)[common] == row.line[common]) {
        ++common;
      }
      shared = shared ? shared->substr(0, common) : row.line;
    }
  }
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const LineRow& row = rows[index];
    if (row.meaning != "return-failed") {
      continue;
    }
    scenarios.push_back(Scenario{
        "a tool that did not start, row " + std::to_string(index + 1),
        {{"fail-launches", row.line.substr(shared->size())}, {"activate", finder}},
        {answer(tableLine(rows, "ready")), owner("RETURN\n"), answer(row.line), silence()}});
  }
  return scenarios;
}

class LineRows : public testing::TestWithParam<Scenario> {};

TEST_P(LineRows, AreWrittenAsTheTableHasThem) {
  playScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, LineRows, testing::ValuesIn(lineScenarios()), nameOf);

} // namespace
