// Reading the Mac's tools, on sample outputs in the forms those tools print.

#include "tool_output.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using smoke::Slice;

// ---- xattr -px com.apple.FinderInfo

struct FlagCase {
  const char* name;
  std::string dump;
  std::optional<bool> flag;
};

void PrintTo(const FlagCase& flagCase, std::ostream* out) {
  *out << flagCase.name;
}

class FinderInfo : public testing::TestWithParam<FlagCase> {};

TEST_P(FinderInfo, ReadsTheCustomIconBit) {
  EXPECT_EQ(smoke::customIconFlag(GetParam().dump), GetParam().flag) << GetParam().name;
}

const std::string zeroRow = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";

INSTANTIATE_TEST_SUITE_P(
    Dumps, FinderInfo,
    testing::Values(FlagCase{"custom icon, as xattr prints it",
                             "00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00\n" + zeroRow, true},
                    FlagCase{"custom icon among other flags",
                             "54 45 58 54 52 2A 63 68 44 00 00 00 00 00 00 00\n" + zeroRow, true},
                    FlagCase{"other flags only",
                             "00 00 00 00 00 00 00 00 40 10 00 00 00 00 00 00\n" + zeroRow, false},
                    FlagCase{"custom icon bit in byte 9 only",
                             "00 00 00 00 00 00 00 00 00 04 00 00 00 00 00 00\n" + zeroRow, false},
                    FlagCase{"upper-case digits, one line, no line feed",
                             "00 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00 00", true},
                    FlagCase{"lower-case digits", "ff ff ff ff ff ff ff ff fb ff", false},
                    FlagCase{"nine bytes", "00 00 00 00 00 00 00 00 04", true},
                    FlagCase{"eight bytes", "00 00 00 00 00 00 00 04", std::nullopt},
                    FlagCase{"empty", "", std::nullopt},
                    FlagCase{"xattr's error instead",
                             "xattr: /tmp/x: No such xattr: com.apple.FinderInfo\n", std::nullopt},
                    FlagCase{"digits run together", "0000000000000000040000", std::nullopt},
                    FlagCase{"a lone digit", "00 00 00 00 00 00 00 00 4 00", std::nullopt}),
    [](const testing::TestParamInfo<FlagCase>& info) {
      std::string name;
      for (char letter : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(letter)) ? letter : '_';
      }
      return name;
    });

// ---- lsappinfo info -only bundleid

TEST(Lsappinfo, ReadsTheBundleIdentifier) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\"CFBundleIdentifier\"=\"com.avid.ProTools\"\n", "com.avid.ProTools"},
      {"\"CFBundleIdentifier\"=\"com.apple.finder\"", "com.apple.finder"},
      {"  \"CFBundleIdentifier\"=\"com.apple.Terminal\"  \n", "com.apple.Terminal"},
      {"\"CFBundleIdentifier\"=[ NULL ]\n", std::nullopt},
      {"\"CFBundleIdentifier\"=\"\"\n", std::nullopt},
      {"", std::nullopt},
      {"\"LSDisplayName\"=\"Finder\"\n", std::nullopt},
  };
  for (const auto& [output, identifier] : cases) {
    EXPECT_EQ(smoke::bundleIdentifier(output), identifier) << "output: " << output;
  }
}

// ---- vtool -show-build, otool -l

const std::string universalVtool = R"(/usr/local/bin/chordwatch (architecture x86_64):
Load command 10
      cmd LC_BUILD_VERSION
  cmdsize 32
 platform MACOS
    minos 14.0
      sdk 14.2
   ntools 1
     tool LD
  version 902.11
/usr/local/bin/chordwatch (architecture arm64):
Load command 10
      cmd LC_BUILD_VERSION
  cmdsize 32
 platform MACOS
    minos 14.0
      sdk 14.2
   ntools 1
     tool LD
  version 902.11
)";

const std::string thinOtool = R"(build/screenfeed/screenfeed:
Load command 0
      cmd LC_SEGMENT_64
  cmdsize 72
  segname __PAGEZERO
Load command 9
      cmd LC_BUILD_VERSION
  cmdsize 32
 platform 1
    minos 11.0
      sdk 14.2
   ntools 0
Load command 10
      cmd LC_SOURCE_VERSION
  cmdsize 16
  version 0.0
)";

TEST(MinimumSystems, ReadsEverySlice) {
  EXPECT_EQ(smoke::minimumSystems(universalVtool),
            (std::vector<Slice>{{"x86_64", "14.0"}, {"arm64", "14.0"}}));
  EXPECT_EQ(smoke::minimumSystems(thinOtool), (std::vector<Slice>{{"", "11.0"}}));
}

TEST(MinimumSystems, SlicesWithoutABuildVersionGiveNothing) {
  EXPECT_EQ(smoke::minimumSystems(""), std::vector<Slice>{});
  EXPECT_EQ(smoke::minimumSystems("/bin/x (architecture arm64):\nLoad command 0\n"),
            std::vector<Slice>{});
  // A minos line before any header belongs to no slice.
  EXPECT_EQ(smoke::minimumSystems("    minos 14.0\n"), std::vector<Slice>{});
}

// ---- defaults read-type, defaults read

TEST(Defaults, WritesBackWhatWasRead) {
  using Arguments = std::optional<std::vector<std::string>>;
  const std::vector<std::tuple<std::string, std::string, Arguments>> cases = {
      {"Type is boolean\n", "1\n", Arguments{{"-bool", "true"}}},
      {"Type is boolean\n", "0\n", Arguments{{"-bool", "false"}}},
      {"Type is integer\n", "1\n", Arguments{{"-int", "1"}}},
      {"Type is float\n", "0.5\n", Arguments{{"-float", "0.5"}}},
      {"Type is string\n", " YES \n", Arguments{{"-string", " YES "}}},
      {"Type is boolean\n", "YES\n", std::nullopt},
      {"Type is dictionary\n", "{\n}\n", std::nullopt},
      {"Type is array\n", "(\n)\n", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& [type, value, arguments] : cases) {
    EXPECT_EQ(smoke::defaultsWriteValue(type, value), arguments) << type << value;
  }
}

// ---- A resource fork

TEST(FirstResourceData, TakesTheFirstResourceWithinTheFork) {
  using namespace std::string_literals;
  // Data begins at 16: the header's first word; its other words are not read.
  const std::string header = "\0\0\0\x10"s + "\0\0\0\0"s + "\0\0\0\x09"s + "\0\0\0\0"s;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {header + "\0\0\0\x05icns!map"s, "icns!"},
      {header + "\0\0\0\0"s, ""},
      {header + "\0\0\0\x06icns!"s, std::nullopt},
      {header + "\0\0\0"s, std::nullopt},
      {"\xff\xff\xff\xff"s + "\0\0\0\0"s, std::nullopt},
      {"\0\0"s, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [fork, data] : cases) {
    EXPECT_EQ(smoke::firstResourceData(fork), data) << testing::PrintToString(fork);
  }
}

// ---- time -l

TEST(MaximumResidentBytes, ReadsTheLineOfTimeAndNothingElse) {
  const std::string report = "        0.52 real         0.31 user         0.08 sys\n"
                             "            41549824  maximum resident set size\n"
                             "                   0  average shared memory size\n"
                             "            29885440  peak memory footprint\n";
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {report, 41549824},
      {"18446744073709551615  maximum resident set size\n", 18446744073709551615ULL},
      {"18446744073709551616  maximum resident set size\n", std::nullopt},
      {"   -1  maximum resident set size\n", std::nullopt},
      {"  4 096  maximum resident set size\n", std::nullopt},
      {"maximum resident set size\n", std::nullopt},
      {"            29885440  peak memory footprint\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [output, bytes] : cases) {
    EXPECT_EQ(smoke::maximumResidentBytes(output), bytes) << output;
  }
}

// ---- A posted key press

// F1's real presses carry the secondary-function flag: a press posted without it is not one the
// keyboard makes.
TEST(KeyPressFlags, EachModifierAndTheFunctionFlagOfFunctionKeysOnly) {
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> cases = {
      {122, 0x100 | 0x800 | 0x1000, 0x100000 | 0x80000 | 0x40000 | 0x800000}, // F1
      {111, 0, 0x800000},                                                     // F12
      {90, 0x200, 0x20000 | 0x800000},                                        // F20
      {38, 0x100 | 0x1000, 0x100000 | 0x40000},                               // J
      {0, 0, 0},                                                              // A
      // Caps Lock is no modifier of a press.
      {38, 0x400, 0},
  };
  for (const auto& [keyCode, modifiers, flags] : cases) {
    EXPECT_EQ(smoke::keyPressFlags(keyCode, modifiers), flags) << keyCode << " " << modifiers;
  }
}

// ---- osascript's key press

TEST(SystemEventsKeyPress, NamesEachModifierInOrderAndNoneWithoutThem) {
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cases = {
      {38, 0x100 | 0x1000,
       R"(tell application "System Events" to key code 38 using {command down, control down})"},
      {122, 0x1000 | 0x800 | 0x200 | 0x100,
       R"(tell application "System Events" to key code 122 using {command down, shift down, )"
       R"(option down, control down})"},
      {0, 0, R"(tell application "System Events" to key code 0)"},
      // Caps Lock is no modifier that System Events presses.
      {38, 0x400, R"(tell application "System Events" to key code 38)"},
  };
  for (const auto& [keyCode, modifiers, script] : cases) {
    EXPECT_EQ(smoke::systemEventsKeyPress(keyCode, modifiers), script)
        << keyCode << " " << modifiers;
  }
}

} // namespace
