// Splitting chordwatch's input into lines, and matching lines against the command words; then
// every row of the table of commands through both.

#include "command_lines.h"

#include "contract_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// One input line, without its terminator, and the command commandIn must find in it.
struct MatchCase {
  std::string line;
  Command command;
};

// Prints the line escaped, so NUL, carriage return and non-ASCII bytes are visible in the name of
// a failing case.
void PrintTo(const MatchCase& match, std::ostream* stream) {
  *stream << testing::PrintToString(match.line);
}

class CommandMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(CommandMatch, MatchesTheWholeLineExactly) {
  EXPECT_EQ(commandIn(GetParam().line), GetParam().command);
}

// Only the whole line, in capitals and byte for byte, matches a word. Any extra byte, such as a
// carriage return that line splitting did not remove, a NUL or a blank, gives Command::none.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandMatch,
    testing::Values(MatchCase{"ACTIVATE", Command::activateOwner},
                    MatchCase{"RETURN", Command::returnToProTools},
                    MatchCase{"PAUSE", Command::pause}, MatchCase{"RESUME", Command::resume},
                    MatchCase{"QUIT", Command::quit}, MatchCase{"", Command::none},
                    MatchCase{"pause", Command::none}, MatchCase{"Pause", Command::none},
                    MatchCase{"PAUSe", Command::none}, MatchCase{" PAUSE", Command::none},
                    MatchCase{"PAUSE ", Command::none}, MatchCase{"PAUSE\t", Command::none},
                    MatchCase{"PAUSE\r", Command::none}, MatchCase{"\rPAUSE", Command::none},
                    MatchCase{"PAU SE", Command::none}, MatchCase{"PAUS", Command::none},
                    MatchCase{"PAUSED", Command::none}, MatchCase{"PAUSEPAUSE", Command::none},
                    MatchCase{"ACTIVAT", Command::none}, MatchCase{"ACTIVATED", Command::none},
                    MatchCase{"RETURN_REQUESTED", Command::none},
                    MatchCase{std::string("QUIT\0", 5), Command::none},
                    MatchCase{std::string("\0QUIT", 5), Command::none},
                    MatchCase{"QUIT\xff", Command::none},
                    // "QUIT" in fullwidth letters.
                    MatchCase{"\xef\xbc\xb1\xef\xbc\xb5\xef\xbc\xa9\xef\xbc\xb4", Command::none}));

// Feeds chunks one after the other and collects every line they complete.
std::vector<std::string> linesOf(const std::vector<std::string>& chunks, std::string& pending) {
  // The same pending string carries across every chunk, so a line split over several chunks comes
  // out whole.
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    for (std::string& line : splitLines(pending, chunk)) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

struct SplitCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  // The table expects at most ten bytes kept here: "PAUSE\rRESUME\r" leaves "PAUSE\rRESU".
  std::string pending; // what is left of an unfinished last line
};

void PrintTo(const SplitCase& split, std::ostream* stream) {
  *stream << split.name;
}

class LineSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplit, GivesEveryCompleteLine) {
  std::string pending;
  EXPECT_EQ(linesOf(GetParam().chunks, pending), GetParam().lines);
  EXPECT_EQ(pending, GetParam().pending);
}

// Only one carriage return directly before the line feed comes off, and it comes off after the
// cut. "ACTIVATE\r\r\r\n" is cut to "ACTIVATE\r\r", then loses one carriage return, leaving
// "ACTIVATE\r", which matches no word.
INSTANTIATE_TEST_SUITE_P(
    Table, LineSplit,
    testing::Values(
        SplitCase{"one line", {"PAUSE\n"}, {"PAUSE"}, ""},
        SplitCase{"carriage return before the line feed", {"PAUSE\r\n"}, {"PAUSE"}, ""},
        SplitCase{"only one carriage return comes off", {"PAUSE\r\r\n"}, {"PAUSE\r"}, ""},
        SplitCase{
            "carriage return elsewhere stays", {"PA\rUSE\n\rQUIT\n"}, {"PA\rUSE", "\rQUIT"}, ""},
        SplitCase{"carriage return alone ends no line", {"PAUSE\rRESUME\r"}, {}, "PAUSE\rRESU"},
        SplitCase{"blanks stay", {" PAUSE \n"}, {" PAUSE "}, ""},
        SplitCase{"empty lines", {"\n\r\n\n"}, {"", "", ""}, ""},
        SplitCase{"several lines in one chunk",
                  {"PAUSE\nRESUME\nQUIT\n"},
                  {"PAUSE", "RESUME", "QUIT"},
                  ""},
        SplitCase{"a line across chunks", {"PA", "US", "E\n"}, {"PAUSE"}, ""},
        SplitCase{"carriage return and line feed in two chunks", {"PAUSE\r", "\n"}, {"PAUSE"}, ""},
        SplitCase{"unfinished last line", {"PAUSE\nQUIT"}, {"PAUSE"}, "QUIT"},
        SplitCase{"NUL bytes stay", {std::string("QUIT\0\n", 6)}, {std::string("QUIT\0", 5)}, ""},
        SplitCase{"the longest word with its carriage return", {"ACTIVATE\r\n"}, {"ACTIVATE"}, ""},
        SplitCase{
            "an over-long line is cut", {"ACTIVATEACTIVATE\nQUIT\n"}, {"ACTIVATEAC", "QUIT"}, ""},
        SplitCase{"an over-long line loses no carriage return that matters",
                  {"ACTIVATE\r\r\r\n"},
                  {"ACTIVATE\r"},
                  ""}));

// Each word is padded until it is 1 to 3 bytes longer than keptLineBytes, then ended with "\r\n".
// The cut, with or without carriage-return removal, must never leave a bare word.
TEST(LineSplit, OverLongLineIsNeverACommand) {
  // Whatever an over-long line begins with and whatever fills it, what is handed on
  // matches no word.
  for (const CommandWord& entry : commandWords) {
    for (char filler : {'\r', ' ', 'X'}) {
      for (std::size_t extra = 1; extra <= 3; ++extra) {
        std::string line(entry.word);
        // The subtraction needs every command word to be no longer than keptLineBytes.
        line.append(keptLineBytes - line.size() + extra, filler);
        std::string pending;
        std::vector<std::string> lines = splitLines(pending, line + "\r\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(commandIn(lines[0]), Command::none) << testing::PrintToString(line);
      }
    }
  }
}

// 64 chunks of 65536 bytes with no line feed, 4 MiB in all, must never grow pending past
// keptLineBytes.
TEST(LineSplit, HoldsFewBytesOfAHugeLineAndStillFindsItsEnd) {
  std::string pending;
  std::string chunk(1 << 16, 'x');
  for (int count = 0; count < 64; ++count) {
    ASSERT_TRUE(splitLines(pending, chunk).empty());
    ASSERT_LE(pending.size(), keptLineBytes);
  }
  // The "xx\n" finishes the huge line, which comes out as its first keptLineBytes bytes; "PAUSE"
  // after it is still found intact.
  std::vector<std::string> lines = splitLines(pending, "xx\nPAUSE\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(keptLineBytes, 'x'));
  EXPECT_EQ(lines[1], "PAUSE");
  EXPECT_EQ(pending, "");
}

} // namespace

namespace {

// The command each name of the table's command column stands for.
const std::map<std::string, Command> commandNames = {
    {"ACTIVATE", Command::activateOwner},
    {"RETURN", Command::returnToProTools},
    {"PAUSE", Command::pause},
    {"RESUME", Command::resume},
    {"QUIT", Command::quit},
    {"ignored", Command::none},
};

// commands.tsv rows have six columns: the escaped line first, then the command name that
// commandNames maps.
TEST(CommandTable, EachRowIsReadAsItsCommand) {
  std::vector<contract::Row> rows = contract::rows("commands.tsv");
  ASSERT_FALSE(rows.empty());
  for (const contract::Row& row : rows) {
    ASSERT_EQ(row.size(), 6u) << testing::PrintToString(row);
    std::optional<std::string> line = contract::unescape(row[0]);
    ASSERT_TRUE(line) << row[0];
    auto expected = commandNames.find(row[1]);
    ASSERT_NE(expected, commandNames.end()) << "no such command: " << row[1];
    // Through the reading of the input as chordwatch reads it: its line splitting included.
    std::string pending;
    // The line goes through splitLines with a line feed added, as chordwatch would receive it, so
    // the table is judged after any carriage-return removal and cut.
    std::vector<std::string> lines = splitLines(pending, *line + "\n");
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(*line);
    EXPECT_EQ(commandIn(lines[0]), expected->second) << testing::PrintToString(*line);
  }
}

// The reverse direction: every entry of commandWords must have a row, and that row must name the
// same command.
TEST(CommandTable, EachCommandWordHasItsRow) {
  // A word chordwatch takes that the table does not list would be a command no owner knows.
  std::map<std::string, std::string> commandOfLine;
  for (const contract::Row& row : contract::rows("commands.tsv")) {
    // row.at throws on a row too short to have the column, and that exception fails the test.
    commandOfLine[contract::unescape(row.at(0)).value_or("")] = row.at(1);
  }
  for (const CommandWord& entry : commandWords) {
    auto row = commandOfLine.find(std::string(entry.word));
    ASSERT_NE(row, commandOfLine.end()) << entry.word;
    EXPECT_EQ(commandNames.at(row->second), entry.command) << entry.word;
  }
}

} // namespace
