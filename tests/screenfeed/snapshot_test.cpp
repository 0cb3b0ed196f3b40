// screenfeed's formatter: rounding, the records of a layout and the line's text; then against
// the table of screenfeed's lines, which it must write exactly where they are accepted and never
// where they are refused.

#include "screenfeed/snapshot.h"

#include "contract_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

constexpr double int64End = 0x1p63; // 2^63
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct RoundingCase {
  double value;
  std::optional<std::int64_t> expected;
};

void PrintTo(const RoundingCase& rounding, std::ostream* out) {
  *out << std::hexfloat << rounding.value << std::defaultfloat << " (" << rounding.value << ")";
}

class Rounding : public testing::TestWithParam<RoundingCase> {};

TEST_P(Rounding, HalvesAwayFromZeroWithinTheSigned64BitRange) {
  const RoundingCase& rounding = GetParam();
  EXPECT_EQ(roundToPoint(rounding.value), rounding.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Rounding,
    testing::Values(RoundingCase{0.5, 1}, RoundingCase{-0.5, -1}, RoundingCase{2.5, 3},
                    RoundingCase{-2.5, -3}, RoundingCase{1.49, 1}, RoundingCase{25.5, 26},
                    RoundingCase{0, 0}, RoundingCase{-0.4, 0},
                    // The largest double below one half: adding 0.5 and flooring gives 1.
                    RoundingCase{std::nextafter(0.5, 0.0), 0}, RoundingCase{1440, 1440},
                    RoundingCase{-1919.5, -1920},
                    // The ends of the range and their neighbours outside and inside.
                    RoundingCase{int64End, std::nullopt},
                    RoundingCase{std::nextafter(int64End, 0.0), 9223372036854774784},
                    RoundingCase{-int64End, std::numeric_limits<std::int64_t>::min()},
                    RoundingCase{std::nextafter(-int64End, -infinity), std::nullopt},
                    RoundingCase{std::nextafter(-int64End, 0.0), -9223372036854774784},
                    RoundingCase{1e300, std::nullopt}, RoundingCase{infinity, std::nullopt},
                    RoundingCase{-infinity, std::nullopt}, RoundingCase{notANumber, std::nullopt}));

struct LayoutCase {
  const char* name;
  std::vector<desktop::Screen> screens;
  std::optional<std::string> text;
};

void PrintTo(const LayoutCase& layout, std::ostream* out) {
  *out << layout.name;
}

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, GiveTheCompactLine) {
  const LayoutCase& layout = GetParam();
  EXPECT_EQ(snapshotText(layout.screens), layout.text) << layout.name;
}

// The primary screen of the virtual desktop: a 25-point menu bar and a 70-point Dock.
const desktop::Screen primary{{0, 0, 1440, 900}, {0, 70, 1440, 805}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Layouts,
    testing::Values(
        LayoutCase{"menu bar only", {{{0, 0, 1440, 900}, {0, 0, 1440, 867}}}, "[[0,33,1440,867]]"},
        LayoutCase{"second screen to the right",
                   {primary, {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}}},
                   "[[0,25,1440,805],[1440,-155,1920,1055]]"},
        LayoutCase{"second screen above",
                   {primary, {{0, 900, 1920, 1080}, {0, 900, 1920, 1055}}},
                   "[[0,25,1440,805],[0,-1055,1920,1055]]"},
        LayoutCase{"second screen to the left, listed second",
                   {primary, {{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1055}}},
                   "[[0,25,1440,805],[-1920,-155,1920,1055]]"},
        LayoutCase{"first screen away from the origin",
                   {{{100, 200, 800, 600}, {100, 200, 800, 575}}},
                   "[[100,25,800,575]]"},
        LayoutCase{"negative sizes count from the other edge",
                   {{{1440, 900, -1440, -900}, {1440, 875, -1440, -805}}},
                   "[[0,25,1440,805]]"},
        LayoutCase{"halves of x away from zero",
                   {{{0, 0, 1440, 900}, {0.5, 70, 1440, 805}},
                    {{-1440, 0, 1440, 900}, {-0.5, 70, 1440, 805}}},
                   "[[1,25,1440,805],[-1,25,1440,805]]"},
        // 900 - 874.5 = 25.5 gives 26; 900 - R(874.5) would give 25.
        LayoutCase{"y rounded after the difference",
                   {{{0, 0, 1440, 900}, {0, 69.5, 1440, 805}}},
                   "[[0,26,1440,805]]"},
        LayoutCase{"each value rounded by itself",
                   {{{0, 0, 1440, 900}, {0.5, 70, 1439.5, 804.5}}},
                   "[[1,26,1440,805]]"},
        LayoutCase{
            "no minus zero", {{{0, 0, 1440, 900}, {-0.4, 70.2, 1440, 805}}}, "[[0,25,1440,805]]"},
        LayoutCase{"ends of the range",
                   {{{0, 0, 1, 0}, {-int64End, int64End, std::nextafter(int64End, 0.0), 0}}},
                   "[[-9223372036854775808,-9223372036854775808,9223372036854774784,0]]"},
        LayoutCase{"no screens", {}, std::nullopt},
        LayoutCase{
            "x past the range", {{{0, 0, 1440, 900}, {int64End, 70, 1440, 805}}}, std::nullopt},
        LayoutCase{
            "y past the range", {{{0, 0, 1440, 900}, {0, -int64End, 1440, 805}}}, std::nullopt},
        LayoutCase{
            "infinite top edge", {{{0, 0, 1440, infinity}, {0, 70, 1440, 805}}}, std::nullopt},
        LayoutCase{"infinite width", {{{0, 0, 1440, 900}, {0, 70, infinity, 805}}}, std::nullopt},
        LayoutCase{
            "height not a number", {{{0, 0, 1440, 900}, {0, 70, 1440, notANumber}}}, std::nullopt},
        LayoutCase{"one bad screen spoils the sample",
                   {primary, {{1440, 0, 1920, 1080}, {1440, 0, 1e300, 1055}}},
                   std::nullopt}));

} // namespace

namespace {

// The table of screenfeed's lines, each row's line read from its escapes.
struct TableLine {
  std::string line;
  bool accepted;
  std::vector<WorkArea> areas;
};

// x,y,width,height;... as the table writes a row's areas, or none when a value is no 64-bit
// integer.
std::optional<std::vector<WorkArea>> areasOf(std::string_view field) {
  std::vector<WorkArea> areas;
  while (!field.empty()) {
    WorkArea& area = areas.emplace_back();
    for (std::size_t index = 0; index < area.size(); ++index) {
      auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), area[index]);
      char separator = index + 1 < area.size() ? ',' : ';';
      if (error != std::errc{} || (end != field.data() + field.size() && *end != separator)) {
        return std::nullopt;
      }
      field.remove_prefix(std::min<std::size_t>(end - field.data() + 1, field.size()));
    }
  }
  return areas;
}

std::vector<TableLine> tableLines() {
  std::vector<TableLine> lines;
  for (const contract::Row& row : contract::rows("work-area-lines.tsv")) {
    EXPECT_EQ(row.size(), 3u) << testing::PrintToString(row);
    std::optional<std::string> line = contract::unescape(row.at(0));
    std::optional<std::vector<WorkArea>> areas = areasOf(row.at(2));
    EXPECT_TRUE(line && areas && (row.at(1) == "accept" || row.at(1) == "refuse"))
        << testing::PrintToString(row);
    lines.push_back(
        {line.value_or(""), row.at(1) == "accept", areas.value_or(std::vector<WorkArea>{})});
  }
  EXPECT_FALSE(lines.empty());
  return lines;
}

// A second reading of a work-area line, as strict as the table's rows require: compact JSON, one
// or more records of four plain decimal integers that a double holds exactly, width and height
// from 0. It is checked against every row first, then holds the formatter to them.
std::optional<std::int64_t> takeValue(std::string_view& text) {
  std::size_t sign = text.starts_with('-') ? 1 : 0;
  std::size_t end = text.find_first_not_of("0123456789", sign);
  std::size_t digits = (end == std::string_view::npos ? text.size() : end) - sign;
  if (digits == 0 || (text[sign] == '0' && (digits > 1 || sign == 1))) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [last, error] = std::from_chars(text.data(), text.data() + sign + digits, value);
  double asDouble = static_cast<double>(value);
  if (error != std::errc{} || !(asDouble < 0x1p63) ||
      static_cast<std::int64_t>(asDouble) != value) {
    return std::nullopt;
  }
  text.remove_prefix(sign + digits);
  return value;
}

bool take(std::string_view& text, char expected) {
  if (!text.starts_with(expected)) {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

std::optional<std::vector<WorkArea>> readLine(std::string_view text) {
  std::vector<WorkArea> areas;
  if (!take(text, '[')) {
    return std::nullopt;
  }
  do {
    WorkArea& area = areas.emplace_back();
    if (!take(text, '[')) {
      return std::nullopt;
    }
    for (std::size_t index = 0; index < area.size(); ++index) {
      std::optional<std::int64_t> value;
      if ((index > 0 && !take(text, ',')) || !(value = takeValue(text))) {
        return std::nullopt;
      }
      area[index] = *value;
    }
    if (!take(text, ']') || area[2] < 0 || area[3] < 0) {
      return std::nullopt;
    }
  } while (take(text, ','));
  if (!take(text, ']') || !text.empty()) {
    return std::nullopt;
  }
  return areas;
}

TEST(WorkAreaTable, TheStrictReadingGivesEachRowsVerdict) {
  for (const TableLine& row : tableLines()) {
    std::optional<std::vector<WorkArea>> expected;
    if (row.accepted) {
      expected = row.areas;
    }
    EXPECT_EQ(readLine(row.line), expected) << testing::PrintToString(row.line);
  }
}

// Screens whose work areas are exactly these: the first screen's top edge at 0, each area's
// visible frame placed below it. None when a value is not exact as a double.
std::optional<std::vector<desktop::Screen>> screensOf(const std::vector<WorkArea>& areas) {
  std::vector<desktop::Screen> screens;
  for (const WorkArea& area : areas) {
    std::array<double, 4> values;
    for (std::size_t index = 0; index < area.size(); ++index) {
      values[index] = static_cast<double>(area[index]);
    }
    desktop::Rect visible{values[0], -values[1] - values[3], values[2], values[3]};
    screens.push_back({{0, 0, 0, 0}, visible});
  }
  std::optional<std::vector<WorkArea>> measured = workAreas(screens);
  if (!measured || *measured != areas) {
    return std::nullopt;
  }
  return screens;
}

TEST(WorkAreaTable, EachAcceptedLineIsWrittenExactlyFromItsAreas) {
  int accepted = 0;
  for (const TableLine& row : tableLines()) {
    if (!row.accepted) {
      continue;
    }
    ++accepted;
    std::optional<std::vector<desktop::Screen>> screens = screensOf(row.areas);
    ASSERT_TRUE(screens) << "areas no screen gives: " << row.line;
    EXPECT_EQ(snapshotText(*screens), row.line);
  }
  EXPECT_GT(accepted, 0);
}

TEST_P(Layouts, WriteOnlyLinesTheTableAccepts) {
  // Every layout above, the edges of rounding and of the range among them: what the formatter
  // writes reads back, strictly, to the screens' own work areas.
  const LayoutCase& layout = GetParam();
  std::optional<std::string> line = snapshotText(layout.screens);
  if (line) {
    EXPECT_EQ(readLine(*line), workAreas(layout.screens)) << *line;
  }
}

} // namespace
