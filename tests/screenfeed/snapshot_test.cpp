#include "screenfeed/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
