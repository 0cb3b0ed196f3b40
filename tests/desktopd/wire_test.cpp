// The wire codec: lines, escapes, the values fields carry, and splitting a stream into lines.

#include "wire.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using wire::Fields;

// Compares by bit pattern, printed as an integer, because operator== would call 0.0 and -0.0 equal
// and a failure message would round the value.
std::string bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::to_string(bits);
}

struct NumberCase {
  double value;
  const char* text; // how the field is written
};

class FrameValues : public testing::TestWithParam<NumberCase> {};

// The number is written as the second field after "screens", so it is read from index 1; atEnd
// confirms it was the last field.
TEST_P(FrameValues, TravelExactlyThroughALine) {
  const NumberCase& number = GetParam();
  wire::Writer writer;
  writer.text("screens").number(number.value);
  EXPECT_EQ(writer.fields()[1], number.text);

  // line() ends in its line feed, which decodeLine refuses inside a line, hence the cut.
  std::optional<Fields> decoded =
      wire::decodeLine(writer.line().substr(0, writer.line().size() - 1));
  ASSERT_TRUE(decoded);
  wire::Reader reader(*decoded, 1);
  std::optional<double> read = reader.number();
  ASSERT_TRUE(read);
  EXPECT_EQ(bitsOf(*read), bitsOf(number.value)) << *read << " read back for " << number.text;
  EXPECT_TRUE(reader.atEnd());
}

// Each text is the shortest that reads back exactly. 1e4 gives "10000" against "1e+04", five bytes
// each, so plain wins the tie; 1e5 gives "1e+05" against "100000"; 0.00125 stays plain against
// "1.25e-03". The literal 9007199254740993.0 rounds to 2^53, since doubles there step by two, so
// the stored value 9007199254740992 is what gets written.
INSTANTIATE_TEST_SUITE_P(
    Wire, FrameValues,
    testing::Values(NumberCase{874.5, "874.5"}, NumberCase{-0.5, "-0.5"}, NumberCase{1e-3, "0.001"},
                    NumberCase{0.1, "0.1"}, NumberCase{1440, "1440"}, NumberCase{-1920, "-1920"},
                    NumberCase{0, "0"}, NumberCase{-0.0, "-0"}, NumberCase{1e300, "1e+300"},
                    NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                    NumberCase{5e-324, "5e-324"},
                    NumberCase{2.2250738585072014e-308, "2.2250738585072014e-308"},
                    NumberCase{1.0 / 3, "0.3333333333333333"},
                    // Plain or with an exponent, whichever is shorter; plain on a tie.
                    NumberCase{1e4, "10000"}, NumberCase{1e5, "1e+05"}, NumberCase{1e-4, "1e-04"},
                    NumberCase{0.00125, "0.00125"}, NumberCase{1e16, "1e+16"},
                    NumberCase{123456789012345680.0, "123456789012345680"},
                    // An integer past 2^53 is written exactly when plain.
                    NumberCase{1152921504606846976.0, "1152921504606846976"},
                    NumberCase{-2.5e-7, "-2.5e-07"},
                    NumberCase{9007199254740993.0, "9007199254740992"},
                    NumberCase{0.30000000000000004, "0.30000000000000004"},
                    // A power of two, whose nearest decimal of 16 digits is too far below it.
                    NumberCase{std::ldexp(1.0, -1017), "7.120236347223045e-307"}));

// Every finite double written is read back to the same bits: the edges, each power of two and
// its neighbour toward zero (where the gap below is half the gap above), each power of ten, and
// random bit patterns.
TEST(Wire, AnyFiniteNumberTravelsExactlyInItsShortestForm) {
  // Edges: the smallest normal, the largest, the smallest subnormal, epsilon, the neighbours of 1
  // and of the normal boundary, and 0.1 + 0.2, which is not the double nearest 0.3.
  std::vector<double> values = {std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::epsilon(),
                                -std::numeric_limits<double>::max(),
                                std::nextafter(0.0, 1.0),
                                std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0),
                                9007199254740992.0,
                                0.1 + 0.2};
  // 2098 powers from 2^-1074 to 2^1023, each with its neighbour toward zero; for 2^-1074 that
  // neighbour is 0.
  for (int power = -1074; power <= 1023; ++power) {
    values.push_back(std::ldexp(1.0, power));
    values.push_back(std::nextafter(std::ldexp(1.0, power), 0.0));
  }
  // strtod gives the double nearest each decimal power, from the subnormal 1e-323 up to 1e308.
  for (int power = -323; power <= 308; ++power) {
    values.push_back(std::strtod(("1e" + std::to_string(power)).c_str(), nullptr));
  }
  // A fixed seed keeps the random part the same on every run; non-finite patterns are skipped,
  // since RefusedNumbers covers those texts.
  std::mt19937_64 random(20261216);
  while (values.size() < 200'000) {
    std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  // numberText is checked through a one-field Reader, with no line in between.
  for (double value : values) {
    std::string text = wire::numberText(value);
    Fields fields{text};
    std::optional<double> read = wire::Reader(fields).number();
    ASSERT_TRUE(read) << bitsOf(value) << " written " << text;
    ASSERT_EQ(bitsOf(*read), bitsOf(value)) << "written " << text;
#ifdef __cpp_lib_to_chars
    // Where the standard library writes the shortest form of a double, the text is the same.
    char expected[400];
    // to_chars with no format or precision writes the shortest text that reads back exactly, so
    // this pins numberText to the same digits and exponent style.
    std::string_view standard(expected, std::to_chars(expected, std::end(expected), value).ptr);
    ASSERT_EQ(text, standard) << bitsOf(value);
#endif
  }
}

// fields is none where decodeLine must refuse the line.
struct LineCase {
  std::string line; // without its line feed
  std::optional<Fields> fields;
};

class Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Lines, DecodeToTheirFieldsOrAreRefused) {
  EXPECT_EQ(wire::decodeLine(GetParam().line), GetParam().fields);
}

// An empty line is one empty field, not none, and a trailing tab adds an empty field. Only the
// escapes for backslash, tab and line feed are accepted; any other letter, an uppercase T or a
// backslash at the end is refused, as is a raw line feed. NUL and high bytes pass as they are, and
// maxLineBytes is the longest length accepted.
INSTANTIATE_TEST_SUITE_P(
    Wire, Lines,
    testing::Values(LineCase{"", Fields{""}}, LineCase{"ping", Fields{"ping"}},
                    LineCase{"a\tb\tc", Fields{"a", "b", "c"}}, LineCase{"a\t", Fields{"a", ""}},
                    LineCase{"\t", Fields{"", ""}}, LineCase{"\\\\", Fields{"\\"}},
                    LineCase{"a\\tb\\nc", Fields{"a\tb\nc"}},
                    LineCase{std::string("nul\0byte", 8), Fields{std::string("nul\0byte", 8)}},
                    LineCase{"\xff\xfe\x80", Fields{"\xff\xfe\x80"}},
                    LineCase{"bad\\xescape", std::nullopt}, LineCase{"lone\\", std::nullopt},
                    LineCase{"\\", std::nullopt}, LineCase{"\\T", std::nullopt},
                    LineCase{"raw\nfeed", std::nullopt},
                    LineCase{std::string(wire::maxLineBytes, 'x'),
                             Fields{std::string(wire::maxLineBytes, 'x')}},
                    LineCase{std::string(wire::maxLineBytes + 1, 'x'), std::nullopt}));

// Fields are joined by tabs and the line ends in one line feed: 4 + 1 + 4 + 1 + 4 + 1 + 0 + 1 + 2
// + 1 = 19 bytes, the empty field showing as two adjacent tabs.
TEST(Wire, EncodingEscapesExactlyBackslashTabAndLineFeed) {
  EXPECT_EQ(wire::encodeLine({"a\tb", "c\nd", "e\\f", "", std::string("\0\xff", 2)}),
            std::string("a\\tb\tc\\nd\te\\\\f\t\t\0\xff\n", 19));
}

// On the wire a carriage return is a byte like any other; printed, it is escaped too.
TEST(Wire, PrintingEscapesACarriageReturnBesides) {
  // A carriage return stays raw on the wire, while printable also escapes it as a backslash and r.
  EXPECT_EQ(wire::encodeLine({"a\rb"}), "a\rb\n");
  // Six of the 15 input bytes are escaped, adding one byte each for 21; the space, NUL and high
  // byte are left as they are.
  EXPECT_EQ(wire::printable(std::string("a\tb c\nd\re\\f\r\n\0\xff", 15)),
            std::string("a\\tb c\\nd\\re\\\\f\\r\\n\0\xff", 21));
}

// Text that already looks like an escape, such as a backslash followed by t, must come back as
// typed and not as a tab.
TEST(Wire, AnyFieldsSurviveEncodingAndDecoding) {
  const Fields cases[] = {
      {""},
      {"", ""},
      {"\\t", "\\\\n", "\\"},
      {"\t\t\n\n\\\\"},
      {std::string("\0\0", 2), "x"},
      {"/Applications/Pro Tools.app", "-", "="},
  };
  for (const Fields& fields : cases) {
    std::string line = wire::encodeLine(fields);
    ASSERT_EQ(line.back(), '\n');
    // The only raw line feed is the final one, so escaping leaves none inside the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(wire::decodeLine(line.substr(0, line.size() - 1)), fields) << line;
  }
}

struct IntegerCase {
  std::string field;
  std::optional<std::int64_t> value;
};

class Integers : public testing::TestWithParam<IntegerCase> {};

// integer consumes the field only on success, so atEnd afterwards matches whether a value was
// expected.
TEST_P(Integers, ArePlainDecimal) {
  Fields fields{GetParam().field};
  wire::Reader reader(fields);
  EXPECT_EQ(reader.integer(), GetParam().value);
  // A field that is refused is not consumed.
  EXPECT_EQ(reader.atEnd(), GetParam().value.has_value());
}

// An optional minus and digits only, over the full int64 range; one past the maximum is refused
// rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Wire, Integers,
    testing::Values(IntegerCase{"0", 0}, IntegerCase{"-9878", -9878}, IntegerCase{"4242", 4242},
                    IntegerCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                    IntegerCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                    IntegerCase{"9223372036854775808", std::nullopt}, IntegerCase{"", std::nullopt},
                    IntegerCase{"+1", std::nullopt}, IntegerCase{"1.0", std::nullopt},
                    IntegerCase{"12a", std::nullopt}, IntegerCase{" 1", std::nullopt},
                    IntegerCase{"-", std::nullopt}));

class RefusedNumbers : public testing::TestWithParam<std::string> {};

TEST_P(RefusedNumbers, AreNotFrameValues) {
  Fields fields{GetParam()};
  wire::Reader reader(fields);
  EXPECT_EQ(reader.number(), std::nullopt);
  EXPECT_FALSE(reader.atEnd());
}

// Refused are non-finite text in any spelling, hexadecimal forms, overflow such as 1e999 and
// -1e309, 1e-400 rather than reading it as zero, incomplete exponents, stray whitespace, and a
// two-byte field with a NUL that a parser stopping at NUL would read as 1.
INSTANTIATE_TEST_SUITE_P(Wire, RefusedNumbers,
                         testing::Values("", "inf", "-inf", "nan", "1e999", "1.5x", "+1", " 1",
                                         "0x10", "1,5", "-", "infinity", "NAN", "nan(1)", "0x1p3",
                                         "1e", "1e+", ".", "--1", "1 ", "1\n", "1e-400",
                                         std::string("1\0", 2), "-1e309"));

TEST(Wire, OptionalTextsKeepAbsentDashAndEmptyApart) {
  const std::optional<std::string> cases[] = {std::nullopt, "", "-", "=", "com.avid.ProTools"};
  for (const std::optional<std::string>& text : cases) {
    wire::Writer writer;
    writer.optionalText(text);
    wire::Reader reader(writer.fields());
    // The outer optional is the read's success and the inner the value, so absent, empty, "-" and
    // "=" each come back distinct.
    EXPECT_EQ(reader.optionalText(), std::optional<std::optional<std::string>>(text))
        << writer.fields()[0];
  }
  // None of these single fields is an encoding the writer produces, so each is refused.
  for (std::string malformed : {"", "x", "--"}) {
    Fields fields{malformed};
    wire::Reader reader(fields);
    EXPECT_EQ(reader.optionalText(), std::nullopt) << malformed;
  }
}

TEST(Wire, ReadersGiveNoneAfterTheLastField) {
  Fields fields{"ok"};
  // Starting at index 1 of a one-field list puts the reader past the end, where every read gives
  // none.
  wire::Reader reader(fields, 1);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.text(), std::nullopt);
  EXPECT_EQ(reader.integer(), std::nullopt);
  EXPECT_EQ(reader.number(), std::nullopt);
  EXPECT_EQ(reader.optionalText(), std::nullopt);
}

TEST(LineSplitter, JoinsLinesAcrossPiecesAndSplitsSeveralInOne) {
  wire::LineSplitter splitter;
  splitter.append("pi");
  EXPECT_EQ(splitter.next(), std::nullopt);
  // next returns each whole line without its line feed, including an empty one, and keeps a
  // partial tail such as "fro" until a later append completes it.
  splitter.append("ng\napps\n\nfro");
  EXPECT_EQ(splitter.next(), "ping");
  EXPECT_EQ(splitter.next(), "apps");
  EXPECT_EQ(splitter.next(), "");
  EXPECT_EQ(splitter.next(), std::nullopt);
  splitter.append("ntmost\n");
  EXPECT_EQ(splitter.next(), "frontmost");
  EXPECT_FALSE(splitter.overflowed());
}

TEST(LineSplitter, TakesALineOfTheLongestLength) {
  wire::LineSplitter splitter;
  std::string longest(wire::maxLineBytes, 'x');
  // A line of exactly maxLineBytes, split across two appends, is still accepted.
  splitter.append(longest.substr(0, 1000));
  EXPECT_EQ(splitter.next(), std::nullopt);
  splitter.append(longest.substr(1000) + "\n");
  EXPECT_EQ(splitter.next(), longest);
  EXPECT_FALSE(splitter.overflowed());
}

// One byte more sets overflowed whether or not its line feed has arrived; the line that follows is
// not checked here.
TEST(LineSplitter, OverflowsOnALongerLineWithOrWithoutItsEnd) {
  std::string longer(wire::maxLineBytes + 1, 'x');
  {
    wire::LineSplitter unfinished;
    unfinished.append(longer);
    EXPECT_EQ(unfinished.next(), std::nullopt);
    EXPECT_TRUE(unfinished.overflowed());
  }
  {
    wire::LineSplitter finished;
    finished.append(longer + "\nping\n");
    finished.next();
    EXPECT_TRUE(finished.overflowed());
  }
}

} // namespace
