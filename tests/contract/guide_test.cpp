// The owner's guide against the tables: its tables of chordwatch's lines and commands, of the
// programs' ends and of the error codes, and its restart policy, each entry held to the rows,
// so that a row changed alone, or a guide's entry changed alone, fails here.

#include "contract_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Cells = std::vector<std::string>;

std::string trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  std::size_t last = text.find_last_not_of(' ');
  return first == std::string_view::npos ? "" : std::string(text.substr(first, last - first + 1));
}

// The body rows of the first table under the heading, before the next heading, each as its cells.
std::vector<Cells> guideTable(const std::string& heading) {
  std::string guide = contract::repositoryFile("docs/owners.md");
  std::size_t at = guide.find("\n" + heading + "\n");
  EXPECT_NE(at, std::string::npos) << "the guide has no " << heading;
  std::vector<Cells> table;
  bool inTable = false;
  std::size_t start = at == std::string::npos ? guide.size() : at + heading.size() + 2;
  for (std::size_t end; start < guide.size(); start = end + 1) {
    end = guide.find('\n', start);
    end = end == std::string::npos ? guide.size() : end;
    std::string_view line(guide.data() + start, end - start);
    if (!line.starts_with('|')) {
      if (inTable || line.starts_with("## ") || line.starts_with("### ")) {
        break;
      }
      continue;
    }
    inTable = true;
    Cells cells;
    line.remove_prefix(1);
    for (std::size_t bar; (bar = line.find('|')) != std::string_view::npos;
         line.remove_prefix(bar + 1)) {
      cells.push_back(trimmed(line.substr(0, bar)));
    }
    table.push_back(cells);
  }
  // The header and the line under it are no entries.
  EXPECT_GE(table.size(), 3u) << heading;
  return table.size() < 2 ? std::vector<Cells>{}
                          : std::vector<Cells>(table.begin() + 2, table.end());
}

// Each text in backticks within a cell.
std::vector<std::string> inBackticks(std::string_view cell) {
  std::vector<std::string> texts;
  for (std::size_t open; (open = cell.find('`')) != std::string_view::npos;) {
    std::size_t close = cell.find('`', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    texts.emplace_back(cell.substr(open + 1, close - open - 1));
    cell.remove_prefix(close + 1);
  }
  return texts;
}

// An entry of the guide's table of lines: a line as it is, or one with a placeholder (STATUS,
// DESCRIPTION) that stands for any text.
struct GuideLine {
  std::string before;
  std::string placeholder;
  std::string after;

  explicit GuideLine(const std::string& entry) : before(entry) {
    for (const char* name : {"STATUS", "DESCRIPTION"}) {
      std::size_t at = entry.find(name);
      if (at != std::string::npos) {
        before = entry.substr(0, at);
        placeholder = name;
        after = entry.substr(at + placeholder.size());
      }
    }
  }

  // What the placeholder stands for in this line, "" for a line as it is; none when the entry
  // does not give the line.
  std::optional<std::string> filling(std::string_view line) const {
    if (placeholder.empty()) {
      return line == before ? std::optional<std::string>("") : std::nullopt;
    }
    if (line.size() < before.size() + after.size() || !line.starts_with(before) ||
        !line.ends_with(after)) {
      return std::nullopt;
    }
    return std::string(line.substr(before.size(), line.size() - before.size() - after.size()));
  }
};

using LineRow = contract::StatusLineRow;

std::vector<LineRow> lineRows() {
  return contract::statusLineRows();
}

// The guide's lines, each with the meaning of the rows it gives; checks that every line of
// chordwatch's in the table is given by exactly one entry, that a STATUS stands for the row's
// status, and that no entry gives two meanings or none.
std::map<std::string, std::string> meaningsOfGuideLines() {
  std::map<std::string, std::string> meanings;
  std::vector<std::string> entries;
  for (const Cells& row : guideTable("### Lines it writes")) {
    std::vector<std::string> texts = inBackticks(row.at(0));
    EXPECT_EQ(texts.size(), 1u) << row.at(0);
    entries.push_back(texts.empty() ? row.at(0) : texts[0]);
  }
  for (const LineRow& row : lineRows()) {
    std::string shown = testing::PrintToString(row.line) + " (" + row.meaning + ")";
    int giving = 0;
    for (const std::string& entry : entries) {
      GuideLine guideLine(entry);
      std::optional<std::string> filling = guideLine.filling(row.line);
      if (!filling) {
        continue;
      }
      if (row.meaning == "other") {
        // A pattern's shape may take lines that are not chordwatch's: the table says which.
        EXPECT_FALSE(guideLine.placeholder.empty()) << "the guide lists " << shown;
        continue;
      }
      ++giving;
      if (guideLine.placeholder == "STATUS") {
        EXPECT_EQ(*filling, row.value) << shown;
      }
      auto [known, added] = meanings.emplace(entry, row.meaning);
      EXPECT_EQ(known->second, row.meaning) << "one entry, two meanings: " << entry;
    }
    if (row.meaning != "other") {
      EXPECT_EQ(giving, 1) << "entries of the guide that give " << shown;
    }
  }
  for (const std::string& entry : entries) {
    EXPECT_TRUE(meanings.contains(entry)) << "no line of the table is " << entry;
  }
  return meanings;
}

TEST(Guide, ListsExactlyTheLinesOfTheTable) {
  std::map<std::string, std::string> meanings = meaningsOfGuideLines();
  std::set<std::string> listed;
  for (const auto& [entry, meaning] : meanings) {
    EXPECT_TRUE(listed.insert(meaning).second) << "two entries of the meaning " << meaning;
  }
  std::set<std::string> tabled;
  for (const LineRow& row : lineRows()) {
    if (row.meaning != "other") {
      tabled.insert(row.meaning);
    }
  }
  EXPECT_EQ(listed, tabled);
}

// The meanings a "follows" field of the table of commands names.
std::set<std::string> meaningsFollowing(const std::string& follows) {
  if (follows == "none") {
    return {};
  }
  if (follows == "active-or-unavailable") {
    return {"active", "unavailable"};
  }
  const std::string_view oneOf = "one-of:";
  EXPECT_TRUE(follows.starts_with(oneOf)) << follows;
  std::set<std::string> meanings;
  std::string_view list = std::string_view(follows).substr(std::min(oneOf.size(), follows.size()));
  for (;;) {
    std::size_t comma = list.find(',');
    meanings.emplace(list.substr(0, comma));
    if (comma == std::string_view::npos) {
      return meanings;
    }
    list.remove_prefix(comma + 1);
  }
}

TEST(Guide, ListsTheCommandsWithTheLinesThatFollowThem) {
  std::map<std::string, std::string> meanings = meaningsOfGuideLines();
  // The commands: the rows whose line is the command's word itself.
  std::map<std::string, std::string> follows;
  for (const contract::Row& row : contract::rows("commands.tsv")) {
    if (contract::unescape(row.at(0)) == row.at(1)) {
      follows[row.at(1)] = row.at(2);
    }
  }
  std::set<std::string> listed;
  for (const Cells& row : guideTable("### Commands it takes")) {
    ASSERT_EQ(row.size(), 3u) << testing::PrintToString(row);
    std::vector<std::string> command = inBackticks(row[0]);
    ASSERT_EQ(command.size(), 1u) << row[0];
    listed.insert(command[0]);
    auto tabled = follows.find(command[0]);
    ASSERT_NE(tabled, follows.end()) << "the table has no command " << command[0];
    std::set<std::string> following;
    for (const std::string& line : inBackticks(row[2])) {
      auto meaning = meanings.find(line);
      EXPECT_NE(meaning, meanings.end()) << "not a line of the guide's: " << line;
      if (meaning != meanings.end()) {
        following.insert(meaning->second);
      }
    }
    if (following.empty()) {
      EXPECT_EQ(row[2], "none") << command[0];
    }
    EXPECT_EQ(following, meaningsFollowing(tabled->second)) << command[0] << ": " << row[2];
  }
  std::set<std::string> commands;
  for (const auto& [command, lines] : follows) {
    commands.insert(command);
  }
  EXPECT_EQ(listed, commands);
}

struct EndsTable {
  std::string heading;
  std::string program; // as the table of ends names it
};

void PrintTo(const EndsTable& table, std::ostream* stream) {
  *stream << table.program;
}

class GuideEnds : public testing::TestWithParam<EndsTable> {};

TEST_P(GuideEnds, AreReportedAsTheTableOfEndsSays) {
  // Each status with what it is reported as: a row of the table ends so.
  std::set<std::pair<std::string, std::string>> ends;
  for (const contract::Row& row : contract::rowsOfKind(contract::rows("endings.tsv"), "case")) {
    if (row.at(0) == GetParam().program) {
      ends.emplace(row.at(1), row.at(6));
    }
  }
  std::vector<Cells> rows = guideTable(GetParam().heading);
  ASSERT_FALSE(rows.empty());
  for (const Cells& row : rows) {
    ASSERT_EQ(row.size(), 3u) << testing::PrintToString(row);
    std::vector<std::string> code = inBackticks(row[2]);
    std::string error = code.empty() ? row[2] : code[0];
    EXPECT_TRUE(ends.contains({"exit " + row[0], error}))
        << GetParam().program << " ending with status " << row[0] << " reported as " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GuideEnds,
                         testing::Values(EndsTable{"### How it ends", "chordwatch"},
                                         EndsTable{"## badgestamp: a custom icon", "badgestamp"}),
                         [](const testing::TestParamInfo<EndsTable>& info) {
                           return info.param.program;
                         });

TEST(Guide, ListsTheErrorCodesOfTheTable) {
  std::vector<Cells> expected;
  for (const contract::Row& row : contract::rows("error-codes.tsv")) {
    ASSERT_EQ(row.size(), 4u) << testing::PrintToString(row);
    expected.push_back({"`" + row[0] + "`", row[1], row[2], row[3]});
  }
  EXPECT_EQ(guideTable("### The packages' error codes"), expected);
}

TEST(Guide, StatesTheRestartPolicyOfTheTable) {
  std::vector<contract::Row> rows = contract::rows("restart-policy.tsv");
  auto number = [&](const std::string& name) -> long {
    for (const contract::Row& row : rows) {
      if (row.at(0) == name) {
        return std::stol(row.at(1));
      }
    }
    ADD_FAILURE() << "no " << name;
    return 0;
  };
  auto seconds = [&](const std::string& name) { return std::to_string(number(name) / 1000); };
  // The waits after ends in a row of runs that lasted nothing, in order, up to the give-up.
  std::vector<std::string> waits;
  for (std::string runs = "0";; runs += ",0") {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const contract::Row& row) {
      return row.at(0) == "case" && row.at(1) == runs;
    });
    ASSERT_NE(row, rows.end()) << "no case " << runs;
    if (row->at(2) == "give-up") {
      break;
    }
    waits.push_back(std::to_string(std::stol(row->at(2)) / 1000));
  }
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(static_cast<long>(waits.size()), number("restarts_in_a_row"));
  std::string list;
  for (std::size_t index = 0; index < waits.size(); ++index) {
    list += (index == 0 ? "" : index + 1 == waits.size() ? " and " : ", ") + waits[index];
  }
  std::string guide = contract::repositoryFile("docs/owners.md");
  std::size_t start = guide.find("**Restart policy.**");
  ASSERT_NE(start, std::string::npos);
  std::string policy = guide.substr(start, guide.find("\n\n", start) - start);
  for (char& letter : policy) {
    letter = letter == '\n' ? ' ' : letter;
  }
  for (const std::string& statement :
       {"Start it again " + seconds("first_delay_ms") + " s after the first unasked end",
        "capped at " + seconds("longest_delay_ms") + " s", "the waits are " + list + " s",
        "A run that lasted " + seconds("steady_ms") + " s starts the count over",
        "After " + std::to_string(number("restarts_in_a_row")) + " restarts in a row"}) {
    EXPECT_NE(policy.find(statement), std::string::npos) << statement << "\nin: " << policy;
  }
}

} // namespace
