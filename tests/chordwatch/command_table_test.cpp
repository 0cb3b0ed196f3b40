// Every row of the table of commands, written to the real agent: the lines that follow it are
// the table's, in the table's words, and a QUIT ends the agent before what comes after it.

#include "agent_fixture.h"
#include "contract_tables.h"

#include <optional>

namespace {

using namespace agent;

// The line the table of chordwatch's lines gives for a meaning: its first row of that meaning.
std::string lineOf(const std::string& meaning) {
  for (const contract::Row& row : contract::rows("status-lines.tsv")) {
    if (row.at(1) == meaning) {
      return contract::unescape(row.at(0)).value_or("(a line the table cannot escape)");
    }
  }
  ADD_FAILURE() << "no line of meaning " << meaning;
  return "(no line of meaning " + meaning + ")";
}

// Read as the tests are made, before any runs: a table that cannot be read gives no rows here
// and fails TheTableIsRead.
std::vector<contract::Row> commandRows() {
  try {
    return contract::rows("commands.tsv");
  } catch (const std::exception&) {
    return {};
  }
}

TEST(CommandRowsTable, TheTableIsRead) {
  EXPECT_FALSE(contract::rows("commands.tsv").empty());
}

// With the agent paused and Pro Tools in front, each line is visible by what follows it: a
// RESUME gives ACTIVE, a RETURN its answer, a QUIT the end; a RETURN written after it is
// answered once all before it has been carried out.
std::vector<Step> stepsFor(const contract::Row& row) {
  std::optional<std::string> line = contract::unescape(row.at(0));
  const std::string& command = row.at(1);
  const std::string& follows = row.at(2);
  std::vector<Step> steps = {answer(lineOf("active")), answer(lineOf("ready")), owner("PAUSE\n"),
                             disarmed(), owner(line.value_or("") + "\nRETURN\n")};
  if (command == "QUIT") {
    EXPECT_EQ(follows, "none") << "a QUIT ends the agent before anything can follow";
    steps.push_back(endsAtOnce());
    steps.push_back(shows({"launches"}, ""));
    return steps;
  }
  if (follows == "active-or-unavailable") {
    steps.push_back(answer(lineOf("active")));
  } else if (follows.starts_with("one-of:")) {
    // Pro Tools runs, so a RETURN is answered with the request.
    EXPECT_NE(follows.find("return-requested"), std::string::npos) << follows;
    steps.push_back(answer(lineOf("return-requested")));
  } else {
    EXPECT_EQ(follows, "none") << "what follows, in the table's words";
  }
  // The RETURN written after it is answered last, and nothing comes after that answer.
  steps.push_back(answer(lineOf("return-requested")));
  steps.push_back(silence());
  return steps;
}

class CommandRows : public testing::TestWithParam<contract::Row> {};

TEST_P(CommandRows, WhatFollowsEachLineIsTheTables) {
  const contract::Row& row = GetParam();
  ASSERT_EQ(row.size(), 6u) << testing::PrintToString(row);
  ASSERT_TRUE(contract::unescape(row[0])) << row[0];
  playScenario(Scenario{row[0], {{"activate", proTools}}, stepsFor(row)});
}

// By its place in the table alone: a test listed before a row's text changed still runs it.
std::string rowName(const testing::TestParamInfo<contract::Row>& info) {
  return "Row" + std::to_string(info.index + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandRows, testing::ValuesIn(commandRows()), rowName);

} // namespace
