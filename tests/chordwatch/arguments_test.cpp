// The decimal rule of chordwatch's arguments, in both ranges, as one table.

#include "arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ArgumentCase {
  std::string text;
  std::optional<std::int64_t> asSigned;   // none: rejected in the signed range
  std::optional<std::int64_t> asUnsigned; // none: rejected in the unsigned range
};

void PrintTo(const ArgumentCase& argument, std::ostream* stream) {
  *stream << testing::PrintToString(argument.text);
}

class DecimalArgument : public testing::TestWithParam<ArgumentCase> {};

TEST_P(DecimalArgument, ParsesAsTheRuleSays) {
  const ArgumentCase& argument = GetParam();
  std::optional<std::int32_t> asSigned = parseSigned(argument.text);
  std::optional<std::uint32_t> asUnsigned = parseUnsigned(argument.text);
  EXPECT_EQ(asSigned.has_value(), argument.asSigned.has_value());
  if (asSigned && argument.asSigned) {
    EXPECT_EQ(*asSigned, *argument.asSigned);
  }
  EXPECT_EQ(asUnsigned.has_value(), argument.asUnsigned.has_value());
  if (asUnsigned && argument.asUnsigned) {
    EXPECT_EQ(*asUnsigned, *argument.asUnsigned);
  }
}

const std::optional<std::int64_t> rejected;

INSTANTIATE_TEST_SUITE_P(
    Table, DecimalArgument,
    testing::Values(
        // Plain, signed and zero-padded values.
        ArgumentCase{"0", 0, 0}, ArgumentCase{"42", 42, 42}, ArgumentCase{"+42", 42, 42},
        ArgumentCase{"0042", 42, 42}, ArgumentCase{"+0042", 42, 42},
        ArgumentCase{"-7", -7, rejected}, ArgumentCase{"127", 127, 127},
        ArgumentCase{"128", 128, 128},
        // "-" with zeros only is 0 in the unsigned range too; anything else negative is not.
        ArgumentCase{"-0", 0, 0}, ArgumentCase{"-000", 0, 0}, ArgumentCase{"+0", 0, 0},
        ArgumentCase{"-1", -1, rejected}, ArgumentCase{"-01", -1, rejected},
        // The ends of both ranges, and one past them.
        ArgumentCase{"2147483647", 2147483647, 2147483647},
        ArgumentCase{"2147483648", rejected, 2147483648},
        ArgumentCase{"-2147483648", -2147483648LL, rejected},
        ArgumentCase{"-2147483649", rejected, rejected},
        ArgumentCase{"4294967295", rejected, 4294967295},
        ArgumentCase{"4294967296", rejected, rejected},
        ArgumentCase{"00000000004294967295", rejected, 4294967295},
        // Past the range at a digit whose product would wrap around in 32 bits.
        ArgumentCase{"42949672950", rejected, rejected},
        ArgumentCase{"18446744073709551616", rejected, rejected},
        ArgumentCase{"99999999999999999999999999", rejected, rejected},
        // Not decimal text at all.
        ArgumentCase{"", rejected, rejected}, ArgumentCase{"+", rejected, rejected},
        ArgumentCase{"-", rejected, rejected}, ArgumentCase{"+-1", rejected, rejected},
        ArgumentCase{"--1", rejected, rejected}, ArgumentCase{"1-", rejected, rejected},
        ArgumentCase{" 42", rejected, rejected}, ArgumentCase{"42 ", rejected, rejected},
        ArgumentCase{"4 2", rejected, rejected}, ArgumentCase{"\t42", rejected, rejected},
        ArgumentCase{"42\n", rejected, rejected}, ArgumentCase{"0x2A", rejected, rejected},
        ArgumentCase{"2A", rejected, rejected}, ArgumentCase{"1_000", rejected, rejected},
        ArgumentCase{"4.0", rejected, rejected}, ArgumentCase{"1e3", rejected, rejected},
        ArgumentCase{"seventy", rejected, rejected},
        ArgumentCase{std::string("4\0002", 3), rejected, rejected},
        // Digits from outside ASCII: fullwidth and Arabic-Indic four.
        ArgumentCase{"\xef\xbc\x94", rejected, rejected},
        ArgumentCase{"\xd9\xa4", rejected, rejected}, ArgumentCase{"4\xff", rejected, rejected}));

} // namespace
