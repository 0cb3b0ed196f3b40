// Reading the Mac's tools, on sample outputs in the forms those tools print.

#include "tool_output.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Lsappinfo, ReadsTheProcessIdentifier) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"\"pid\"=1234\n", 1234},
      {"  \"pid\"=77  \n", 77},
      {"\"LSDisplayName\"=\"Finder\"\n\"pid\"=501\n", 501},
      {"\"pid\"=[ NULL ]\n", std::nullopt},
      {"\"pid\"=0\n", std::nullopt},
      {"\"pid\"=-1\n", std::nullopt},
      {"\"pid\"=+5\n", std::nullopt},
      {"\"pid\"=99999999999\n", std::nullopt},
      {"\"pid\"=12a\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [output, pid] : cases) {
    EXPECT_EQ(smoke::processIdentifier(output), pid) << "output: " << output;
  }
}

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

// A resource fork as the Resource Manager lays one out: header, data, then the map with its type
// list and reference lists; each type's resources in the order given.
struct Resource {
  std::string type;
  std::int16_t id;
  std::string data;
};

std::string bigEndian(std::uint32_t value, std::size_t size) {
  std::string bytes;
  for (std::size_t index = size; index-- > 0;) {
    bytes += static_cast<char>(value >> (8 * index) & 0xFF);
  }
  return bytes;
}

std::string forkOf(const std::vector<Resource>& resources) {
  std::vector<std::string> types;
  for (const Resource& resource : resources) {
    if (std::find(types.begin(), types.end(), resource.type) == types.end()) {
      types.push_back(resource.type);
    }
  }
  std::string data;
  std::string typeList = bigEndian(static_cast<std::uint32_t>(types.size() - 1), 2);
  std::string references;
  const std::size_t typeListSize = 2 + 8 * types.size();
  for (const std::string& type : types) {
    std::size_t count = 0;
    const std::size_t referencesOffset = typeListSize + references.size();
    for (const Resource& resource : resources) {
      if (resource.type != type) {
        continue;
      }
      ++count;
      // ID, no name, no attributes, where its data begins, no handle.
      references += bigEndian(static_cast<std::uint16_t>(resource.id), 2) + bigEndian(0xFFFF, 2) +
                    bigEndian(0, 1) + bigEndian(static_cast<std::uint32_t>(data.size()), 3) +
                    bigEndian(0, 4);
      data += bigEndian(static_cast<std::uint32_t>(resource.data.size()), 4) + resource.data;
    }
    typeList += type + bigEndian(static_cast<std::uint32_t>(count - 1), 2) +
                bigEndian(static_cast<std::uint32_t>(referencesOffset), 2);
  }
  // The map's own header: a copy of the fork's, a handle, a file reference and attributes; then
  // where the type list (just after) and the name list (none) begin.
  const std::string map =
      std::string(24, '\0') + bigEndian(28, 2) + bigEndian(0, 2) + typeList + references;
  const std::uint32_t dataStart = 256;
  const std::uint32_t mapStart = dataStart + static_cast<std::uint32_t>(data.size());
  std::string header = bigEndian(dataStart, 4) + bigEndian(mapStart, 4) +
                       bigEndian(static_cast<std::uint32_t>(data.size()), 4) +
                       bigEndian(static_cast<std::uint32_t>(map.size()), 4);
  return header + std::string(dataStart - header.size(), '\0') + data + map;
}

// The custom icon, among an icon of another ID and resources of other types, is found by its type
// and ID wherever it stands; a fork that ends before what it promises gives nothing.
TEST(ResourceData, FindsTheCustomIconThroughTheMap) {
  using Fork = std::string;
  const Fork usual = forkOf({{"icns", -16455, "custom"}});
  const Fork crowded = forkOf({{"icns", 128, "application icon"},
                               {"ICN#", -16455, "old black and white icon"},
                               {"icns", -16455, "custom"},
                               {"STR ", 1, "text"}});
  const Fork otherIcon = forkOf({{"icns", 128, "application icon"}, {"ICN#", -16455, "old"}});
  const Fork noTypes = bigEndian(16, 4) + bigEndian(16, 4) + std::string(8, '\0') +
                       std::string(24, '\0') + bigEndian(28, 2) + bigEndian(0, 2) +
                       bigEndian(0xFFFF, 2);
  Fork lengthPastTheEnd = usual;
  lengthPastTheEnd[256] = 0x7f; // some 2 GB
  Fork dataPastTheEnd = crowded;
  // The custom icon's reference, the second of four at the fork's end: where its data begins.
  dataPastTheEnd.replace(dataPastTheEnd.size() - 12 * 3 + 5, 3, "\x7f\xff\xff");
  const std::vector<std::tuple<const char*, Fork, std::optional<std::string>>> cases = {
      {"the one resource", usual, "custom"},
      {"among others, not first", crowded, "custom"},
      {"another ID and another type only", otherIcon, std::nullopt},
      {"an empty type list", noTypes, std::nullopt},
      {"its length past the fork's end", lengthPastTheEnd, std::nullopt},
      {"its data past the fork's end", dataPastTheEnd, std::nullopt},
      {"cut inside the map", usual.substr(0, usual.size() - 6), std::nullopt},
      {"cut before the map", usual.substr(0, 260), std::nullopt},
      {"a header alone", usual.substr(0, 16), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& [name, fork, data] : cases) {
    EXPECT_EQ(smoke::resourceData(fork, smoke::iconFamilyType, smoke::customIconResourceID), data)
        << name;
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
