// The status line of a tool that did not start: the platform's description, whatever it
// holds, stays on the one line. And every line chordwatch writes against the table of its
// lines: the text of each meaning is the table's, and no line the table calls another
// program's can come out.

#include "status_lines.h"

#include "contract_tables.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct DescriptionCase {
  std::string name;
  std::string description;
  std::string line;
};

void PrintTo(const DescriptionCase& example, std::ostream* stream) {
  *stream << example.name;
}

class ReturnFailedLine : public testing::TestWithParam<DescriptionCase> {};

TEST_P(ReturnFailedLine, KeepsTheDescriptionOnOneLine) {
  EXPECT_EQ(returnFailedLine(GetParam().description), GetParam().line);
}

const std::string prefix = "ERROR: Could not return to Pro Tools: ";

INSTANTIATE_TEST_SUITE_P(
    Table, ReturnFailedLine,
    testing::Values(
        DescriptionCase{"a readable description", "The file “open” doesn’t exist.",
                        prefix + "The file “open” doesn’t exist."},
        DescriptionCase{"an empty description", "", prefix},
        DescriptionCase{"other bytes as they are", "tab\tbackslash\\ %s \xff\xfe\v\f end ",
                        prefix + "tab\tbackslash\\ %s \xff\xfe\v\f end "},
        DescriptionCase{"a nul as it is", std::string("nul\0inside", 10),
                        prefix + std::string("nul\0inside", 10)},
        DescriptionCase{"a line feed", "first\nsecond", prefix + "first second"},
        DescriptionCase{"a carriage return", "first\rsecond", prefix + "first second"},
        DescriptionCase{"each break a blank", "first\r\nsecond\n\r", prefix + "first  second  "},
        DescriptionCase{"a forged status line", "\nACTIVE\n", prefix + " ACTIVE "}));

} // namespace

namespace {

using TableLine = contract::StatusLineRow;

std::vector<TableLine> tableLines() {
  return contract::statusLineRows();
}

// The lines that chordwatch writes as they are, by the meaning the table gives them.
const std::map<std::string, std::string_view> fixedLines = {
    {"ready", readyLine},
    {"active", activeLine},
    {"register", registerLine},
    {"return-requested", returnRequestedLine},
    {"pro-tools-gone", proToolsGoneLine},
};

// Every 32-bit status that a run of sign and digits in the line spells: the statuses for
// which the unavailable line could come close to it.
std::vector<std::int32_t> statusesSpelledIn(std::string_view line) {
  std::vector<std::int32_t> statuses;
  for (std::size_t start = 0; start < line.size(); ++start) {
    std::int32_t status = 0;
    auto [end, error] = std::from_chars(line.data() + start, line.data() + line.size(), status);
    if (error == std::errc{}) {
      statuses.push_back(status);
    }
  }
  return statuses;
}

TEST(StatusLineTable, EachFixedLineIsTheTableLineOfItsMeaning) {
  std::set<std::string> seen;
  for (const TableLine& row : tableLines()) {
    auto fixed = fixedLines.find(row.meaning);
    if (fixed != fixedLines.end()) {
      EXPECT_EQ(row.line, fixed->second) << row.meaning;
      EXPECT_EQ(row.value, "") << row.meaning;
      seen.insert(row.meaning);
    }
  }
  // A line chordwatch writes that no row holds is a line no owner's package knows.
  for (const auto& [meaning, line] : fixedLines) {
    EXPECT_TRUE(seen.contains(meaning)) << "no row of meaning " << meaning << " for " << line;
  }
}

TEST(StatusLineTable, UnavailableLinesAreTheTableLinesOfTheirStatus) {
  int rows = 0;
  for (const TableLine& row : tableLines()) {
    if (row.meaning != "unavailable") {
      continue;
    }
    ++rows;
    std::int32_t status = 0;
    auto [end, error] =
        std::from_chars(row.value.data(), row.value.data() + row.value.size(), status);
    ASSERT_TRUE(error == std::errc{} && end == row.value.data() + row.value.size())
        << "a 32-bit status: " << row.value;
    EXPECT_EQ(unavailableLine(status), row.line) << row.value;
  }
  EXPECT_GT(rows, 0);
}

TEST(StatusLineTable, ReturnFailedLinesKeepTheDescriptionAsItIs) {
  int rows = 0;
  for (const TableLine& row : tableLines()) {
    if (row.meaning != "return-failed") {
      continue;
    }
    ++rows;
    ASSERT_TRUE(row.line.starts_with(returnFailedPrefix)) << testing::PrintToString(row.line);
    std::string description = row.line.substr(returnFailedPrefix.size());
    EXPECT_EQ(returnFailedLine(description), row.line);
  }
  EXPECT_GT(rows, 0);
}

TEST(StatusLineTable, NoLineOfAnotherMeaningIsWritten) {
  int rows = 0;
  for (const TableLine& row : tableLines()) {
    if (row.meaning != "other") {
      EXPECT_TRUE(fixedLines.contains(row.meaning) || row.meaning == "unavailable" ||
                  row.meaning == "return-failed")
          << "a meaning chordwatch never writes: " << row.meaning;
      continue;
    }
    ++rows;
    std::string shown = testing::PrintToString(row.line);
    for (const auto& [meaning, line] : fixedLines) {
      EXPECT_NE(row.line, line) << shown;
    }
    for (std::int32_t status : statusesSpelledIn(row.line)) {
      EXPECT_NE(unavailableLine(status), row.line) << shown;
    }
    // The only description that could give the line is the rest of it after the prefix.
    if (row.line.starts_with(returnFailedPrefix)) {
      EXPECT_NE(returnFailedLine(row.line.substr(returnFailedPrefix.size())), row.line) << shown;
    }
  }
  EXPECT_GT(rows, 0);
}

} // namespace
