// The status line of a tool that did not start: the platform's description, whatever it
// holds, stays on the one line.

#include "status_lines.h"

#include <gtest/gtest.h>

#include <string>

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
