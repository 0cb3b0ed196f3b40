// desktopctl's reading of the values on its command line.

#include "arguments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using desktopctl::parseFrameValue;
using desktopctl::parsePid;
using desktopctl::parseScreen;
using desktopctl::parseUnsigned32;

std::string bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::to_string(bits);
}

struct FrameValueCase {
  std::string text;
  std::optional<double> value;
};

class FrameValueArguments : public testing::TestWithParam<FrameValueCase> {};

TEST_P(FrameValueArguments, AreReadExactlyOrRefused) {
  std::optional<double> read = parseFrameValue(GetParam().text);
  ASSERT_EQ(read.has_value(), GetParam().value.has_value()) << GetParam().text;
  if (read) {
    EXPECT_EQ(bitsOf(*read), bitsOf(*GetParam().value)) << GetParam().text << " read as " << *read;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktopctl, FrameValueArguments,
    testing::Values(FrameValueCase{"874.5", 874.5}, FrameValueCase{"-0.5", -0.5},
                    FrameValueCase{"+3", 3}, FrameValueCase{"0", 0}, FrameValueCase{"-0", -0.0},
                    FrameValueCase{"1440", 1440}, FrameValueCase{"-1920.25", -1920.25},
                    FrameValueCase{"007.50", 7.5}, FrameValueCase{"0.1", 0.1},
                    FrameValueCase{"0.001", 1e-3},
                    FrameValueCase{"3.14159265358979323846264338327950288", 3.14159265358979323846},
                    FrameValueCase{"123456789012345678901234567890",
                                   123456789012345678901234567890.0},
                    FrameValueCase{"", std::nullopt}, FrameValueCase{"-", std::nullopt},
                    FrameValueCase{"+", std::nullopt}, FrameValueCase{".5", std::nullopt},
                    FrameValueCase{"5.", std::nullopt}, FrameValueCase{"1e3", std::nullopt},
                    FrameValueCase{"0x10", std::nullopt}, FrameValueCase{"inf", std::nullopt},
                    FrameValueCase{"nan", std::nullopt}, FrameValueCase{" 1", std::nullopt},
                    FrameValueCase{"1 ", std::nullopt}, FrameValueCase{"1,5", std::nullopt},
                    FrameValueCase{"--1", std::nullopt}, FrameValueCase{"+-1", std::nullopt},
                    FrameValueCase{"1.2.3", std::nullopt}, FrameValueCase{"1.-2", std::nullopt},
                    FrameValueCase{"1" + std::string(400, '0'), std::nullopt}));

struct IntegerCase {
  std::string text;
  std::optional<std::int64_t> value;
};

class PidArguments : public testing::TestWithParam<IntegerCase> {};

TEST_P(PidArguments, ArePositiveDecimal) {
  std::optional<std::int32_t> pid = parsePid(GetParam().text);
  EXPECT_EQ(pid ? std::optional<std::int64_t>(*pid) : std::nullopt, GetParam().value)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Desktopctl, PidArguments,
    testing::Values(IntegerCase{"1", 1}, IntegerCase{"4242", 4242}, IntegerCase{"0042", 42},
                    IntegerCase{"2147483647", 2147483647}, IntegerCase{"2147483648", std::nullopt},
                    IntegerCase{"0", std::nullopt}, IntegerCase{"-1", std::nullopt},
                    IntegerCase{"+1", std::nullopt}, IntegerCase{"1.0", std::nullopt},
                    IntegerCase{"", std::nullopt}, IntegerCase{" 1", std::nullopt},
                    IntegerCase{"99999999999999999999", std::nullopt}));

class KeyArguments : public testing::TestWithParam<IntegerCase> {};

TEST_P(KeyArguments, AreUnsigned32BitDecimal) {
  std::optional<std::uint32_t> value = parseUnsigned32(GetParam().text);
  EXPECT_EQ(value ? std::optional<std::int64_t>(*value) : std::nullopt, GetParam().value)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Desktopctl, KeyArguments,
    testing::Values(IntegerCase{"0", 0}, IntegerCase{"256", 256},
                    IntegerCase{"4294967295", 4294967295}, IntegerCase{"4294967296", std::nullopt},
                    IntegerCase{"-0", std::nullopt}, IntegerCase{"+0", std::nullopt},
                    IntegerCase{"0x1", std::nullopt}, IntegerCase{"", std::nullopt}));

TEST(Desktopctl, ScreensGiveFrameThenVisibleFrame) {
  std::optional<std::array<double, 8>> screen = parseScreen("0,0,1440,900/0,70,1440,805");
  ASSERT_TRUE(screen);
  EXPECT_EQ(*screen, (std::array<double, 8>{0, 0, 1440, 900, 0, 70, 1440, 805}));

  screen = parseScreen("-1920,+0.5,1920,1080/-1920,0,1920,874.5");
  ASSERT_TRUE(screen);
  EXPECT_EQ(*screen, (std::array<double, 8>{-1920, 0.5, 1920, 1080, -1920, 0, 1920, 874.5}));
}

TEST(Desktopctl, MalformedScreensAreRefused) {
  for (const char* text :
       {"", "/", "0,0,1440,900", "0,0,1440,900/", "0,0,1440/0,70,1440,805",
        "0,0,1440,900/0,70,1440", "0,0,1440,900,1/0,70,1440,805", "0,0,1440,900/0,70,1440,805,1",
        "0,0,1440,900/0,70,1440,805/1", "0,,1440,900/0,70,1440,805", "0,0,1440,900//0,70,1440,805",
        "0,0,1440,900/0,70,1440,8e2", "0 0 1440 900/0 70 1440 805", ",0,0,1440,900/0,70,1440,805",
        "0,0,1440,900,/0,70,1440,805"}) {
    EXPECT_EQ(parseScreen(text), std::nullopt) << text;
  }
}

} // namespace
