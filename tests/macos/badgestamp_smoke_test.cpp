// badgestamp against the real Finder metadata: the custom-icon flag in com.apple.FinderInfo.

#include "smoke.h"
#include "tool_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

using namespace smoke;

// A 32 by 32 red PNG.
const unsigned char png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73,
    0x7a, 0x7a, 0xf4, 0x00, 0x00, 0x00, 0x2f, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xce,
    0x21, 0x01, 0x00, 0x00, 0x08, 0x03, 0xb0, 0xc7, 0x79, 0xff, 0x14, 0xb4, 0x82, 0x18, 0x98,
    0x89, 0xf9, 0x65, 0xda, 0xfd, 0x14, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x81, 0xef, 0xc0, 0x01, 0x79, 0x38, 0x5c, 0x79, 0x92, 0xf0,
    0x53, 0x41, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::string pngBytes(reinterpret_cast<const char*>(png), sizeof png);

class Stamp : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "smoke-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    chmod(folder.c_str(), 0700);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      chmod(entry.path().c_str(), 0700);
    }
    std::filesystem::remove_all(folder);
  }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static Result stamp(const std::string& image, const std::string& target) {
    return run({badgestampPath(), image, target});
  }

  // The flag as xattr shows it; none when the target has no FinderInfo at all.
  static std::optional<bool> customIcon(const std::string& path) {
    Result shown = run({"/usr/bin/xattr", "-px", "com.apple.FinderInfo", path});
    return shown.status == 0 ? customIconFlag(shown.out) : std::nullopt;
  }

  std::string folder;
};

TEST_F(Stamp, PngOntoAFileAndAFolderSetsTheCustomIconFlag) {
  const std::string image = write("icon.png", pngBytes);
  const std::string file = write("document.txt", "text\n");
  const std::string subfolder = folder + "/Folder";
  std::filesystem::create_directory(subfolder);
  for (const std::string& target : {file, subfolder}) {
    Result result = stamp(image, target);
    EXPECT_EQ(result.status, 0) << target << ": " << result.describe();
    EXPECT_EQ(result.out, "") << target << ": " << result.describe();
    EXPECT_EQ(result.err, "") << target << ": " << result.describe();
    EXPECT_EQ(customIcon(target), true) << target;
  }
  // A folder's icon lives in a file inside it.
  EXPECT_TRUE(std::filesystem::exists(subfolder + "/Icon\r"));
}

struct Refusal {
  const char* name;
  std::string imageBytes;
  // The target, relative to the test's folder; a folder when it ends with a slash.
  std::string target;
  bool readOnly = false;
};

TEST_F(Stamp, RefusalsExitOneAndAddNoAttribute) {
  const std::vector<Refusal> refusals = {
      {"empty file", "", "target.txt"},
      {"text named .png", "not an image\n", "target.txt"},
      {"truncated PNG", pngBytes.substr(0, pngBytes.size() / 2), "target.txt"},
      {"missing target", pngBytes, "missing/target.txt"},
      {"read-only folder", pngBytes, "ReadOnly/", true},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const std::string image = write(std::string(refusal.name) + ".png", refusal.imageBytes);
    std::string target = folder + "/" + refusal.target;
    if (refusal.target.ends_with('/')) {
      target.pop_back();
      std::filesystem::create_directory(target);
    } else if (refusal.target.find('/') == std::string::npos) {
      write(refusal.target, "text\n");
    }
    if (refusal.readOnly) {
      chmod(target.c_str(), 0555);
    }
    Result result = stamp(image, target);
    EXPECT_EQ(result.status, 1) << result.describe();
    EXPECT_EQ(result.out, "") << result.describe();
    EXPECT_EQ(result.err, "") << result.describe();
    EXPECT_EQ(customIcon(target), std::nullopt) << "an attribute was added to " << target;
  }
}

std::string bytesOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Every common format, made by sips from the PNG, whole and cut in half. ImageIO judges what it
// reads: whole is stamped (and the icon read back), half is refused. A file whose type ImageIO
// knows none of is NSImage's to judge, so there the report alone says what happened; and a format
// with no end marker may read as whole when cut: each format's half has a row of its own.
TEST_F(Stamp, EveryFormatWholeStampsAndCutInHalfIsRefused) {
  const std::string source = write("source.png", pngBytes);
  for (const char* format : {"png", "jpeg", "gif", "tiff", "bmp", "heic", "icns", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string whole = folder + "/whole." + format;
    Result made = run({"/usr/bin/sips", "-s", "format", format, source, "--out", whole});
    const std::string bytes = bytesOf(whole);
    if (made.status != 0 || bytes.empty()) {
      report(std::string("stamping ") + format, "not made: sips " + made.describe());
      continue;
    }
    const std::string half =
        write(std::string("half.") + format, bytes.substr(0, bytes.size() / 2));
    const std::string wholeTarget = write(std::string("whole-target-") + format + ".txt", "text\n");
    const std::string halfTarget = write(std::string("half-target-") + format + ".txt", "text\n");

    Result wholeStamp = stamp(whole, wholeTarget);
    const std::optional<bool> wholeIcon = customIcon(wholeTarget);
    Result halfStamp = stamp(half, halfTarget);
    const std::optional<std::string> halfType = imageIOType(half);
    const bool halfMarked = customIcon(halfTarget).has_value();
    report(std::string("stamping ") + format,
           "ImageIO reads it as " + imageIOType(whole).value_or("no type") + "; whole: status " +
               std::to_string(wholeStamp.status) + ", custom-icon flag " +
               (wholeIcon ? (*wholeIcon ? "set" : "clear") : "absent"));
    report(std::string("a ") + format + " file cut in half",
           std::string(halfStamp.status == 1 && !halfMarked ? "refused" : "NOT refused") +
               ": status " + std::to_string(halfStamp.status) +
               (halfMarked ? ", an attribute added" : ", no attribute added") +
               "; ImageIO reads it as " + halfType.value_or("no type") +
               (halfType ? "" : ", so AppKit judged it"));

    EXPECT_EQ(wholeStamp.status, 0) << wholeStamp.describe();
    EXPECT_EQ(wholeStamp.out + wholeStamp.err, "") << wholeStamp.describe();
    EXPECT_EQ(wholeIcon, true) << "status 0, but no custom icon on the target";
    EXPECT_EQ(halfStamp.out + halfStamp.err, "") << halfStamp.describe();
    if (halfType) {
      EXPECT_EQ(halfStamp.status, 1) << halfStamp.describe();
      EXPECT_FALSE(halfMarked) << "an attribute was added";
    }
  }
}

// A whole decode of a 10,000 by 10,000 image takes some 400 MB, and AppKit drawing the icon from
// it as much again; judged and drawn from a thumbnail no larger than the largest icon, it takes a
// fraction of one.
TEST_F(Stamp, ALargeImageIsStampedInBoundedMemory) {
  constexpr std::uint64_t bound = 200'000'000;
  const std::string source = write("source.png", pngBytes);
  const std::string large = folder + "/large.png";
  Result made = run({"/usr/bin/sips", "-z", "10000", "10000", source, "--out", large}, 120s);
  ASSERT_EQ(made.status, 0) << "sips " << made.describe();
  const std::string target = write("target.txt", "text\n");
  // time -l writes its figures on standard error after badgestamp's end, which writes none.
  Result timed = run({"/usr/bin/time", "-l", badgestampPath(), large, target}, 60s);
  const std::optional<std::uint64_t> peak = maximumResidentBytes(timed.err);
  report("badgestamp's peak resident memory, stamping a 10,000 × 10,000 PNG",
         peak ? std::to_string(*peak / 1'000'000) +
                    " MB (the bound: " + std::to_string(bound / 1'000'000) + " MB)"
              : "not measured: time -l " + timed.describe());
  EXPECT_EQ(timed.status, 0) << timed.describe();
  EXPECT_EQ(timed.out, "") << timed.describe();
  EXPECT_EQ(customIcon(target), true) << "no custom icon on the target";
  ASSERT_TRUE(peak) << timed.describe();
  EXPECT_LT(*peak, bound) << timed.describe();

  // Judged from its thumbnail too, the large image cut in half is no image.
  const std::string bytes = bytesOf(large);
  const std::string half = write("large-half.png", bytes.substr(0, bytes.size() / 2));
  const std::string halfTarget = write("half-target.txt", "text\n");
  Result halfStamp = stamp(half, halfTarget);
  report("a 10,000 × 10,000 PNG cut in half",
         std::string(halfStamp.status == 1 ? "refused" : "NOT refused") + ": status " +
             std::to_string(halfStamp.status));
  EXPECT_EQ(halfStamp.status, 1) << halfStamp.describe();
  EXPECT_EQ(customIcon(halfTarget), std::nullopt) << "an attribute was added";
}

// Whether a colour is mostly that primary colour: the colour spaces on the way may shift it a
// little, never into another.
bool mostlyBlue(Colour colour) {
  return colour.blue > 160 && colour.red < 96 && colour.green < 96;
}
bool mostlyRed(Colour colour) {
  return colour.red > 160 && colour.blue < 96 && colour.green < 96;
}

std::string describe(std::optional<Colour> colour) {
  return colour ? std::to_string(colour->red) + "," + std::to_string(colour->green) + "," +
                      std::to_string(colour->blue)
                : std::string("none");
}

// A HEIF file names its primary image, which need not be its first. Here the first is red and the
// second, blue, is the primary; both are larger than the largest icon, so that the icon is drawn
// from the image that was judged: it must come out blue.
TEST_F(Stamp, AHeifFileIsJudgedAndStampedByItsPrimaryImage) {
  const std::string heif = folder + "/two.heic";
  const std::string failure = writeHeif(heif, {{255, 0, 0}, {0, 0, 255}}, 1, 1100);
  const std::optional<std::size_t> primary = primaryImageIndex(heif);
  if (!failure.empty() || primary != 1) {
    report("a HEIF file whose primary image is its second",
           "not made: " + (failure.empty() ? "ImageIO reads its primary image as " +
                                                 (primary ? std::to_string(*primary) : "none")
                                           : failure));
    GTEST_SKIP() << "no HEIF file with a second primary image could be made here: " << failure;
  }
  const std::string target = write("target.txt", "text\n");
  Result stamped = stamp(heif, target);
  ASSERT_EQ(stamped.status, 0) << stamped.describe();
  EXPECT_EQ(customIcon(target), true) << "no custom icon on the target";
  // The custom icon of a file is the one icns resource of its resource fork.
  const std::optional<std::string> icns = firstResourceData(bytesOf(target + "/..namedfork/rsrc"));
  const std::optional<Colour> centre = icns ? centreColour(*icns) : std::nullopt;
  report("a HEIF file whose primary image is its second",
         "the icon's centre: " + describe(centre) + " (the primary image is blue, the first red)" +
             (centre && mostlyRed(*centre) ? ": drawn from the first image" : ""));
  ASSERT_TRUE(icns) << "no icns resource in the target's resource fork";
  ASSERT_TRUE(centre) << "ImageIO reads no image in the icns resource";
  EXPECT_TRUE(mostlyBlue(*centre)) << "the icon's centre: " << describe(centre);
}

} // namespace
