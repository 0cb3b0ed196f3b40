// badgestamp against the real Finder metadata: the custom-icon flag in com.apple.FinderInfo, and
// the icon itself, the 'icns' resource of ID -16455 in the resource fork (a folder's in its Icon\r
// file): a YES from the workspace is read back, not taken on trust.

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

std::string bytesOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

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

  // The custom icon's data in the target's resource fork, or for a folder in its Icon\r file's;
  // none when there is no such resource.
  static std::optional<std::string> iconResource(const std::string& path) {
    const std::string holder = std::filesystem::is_directory(path) ? path + "/Icon\r" : path;
    return resourceData(bytesOf(holder + "/..namedfork/rsrc"), iconFamilyType,
                        customIconResourceID);
  }

  // What the target shows of a custom icon: its flag and its resource, for a message.
  static std::string iconShown(const std::string& path) {
    const std::optional<bool> flag = customIcon(path);
    const std::optional<std::string> resource = iconResource(path);
    return std::string("custom-icon flag ") + (flag ? (*flag ? "set" : "clear") : "absent") +
           ", icon resource " +
           (resource ? std::to_string(resource->size()) + " bytes" : std::string("absent"));
  }

  // Whether the target has a custom icon, by both: the flag alone would not show the icon.
  static bool hasCustomIcon(const std::string& path) {
    const std::optional<std::string> resource = iconResource(path);
    return customIcon(path) == true && resource && !resource->empty();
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
    EXPECT_TRUE(hasCustomIcon(target)) << target << ": " << iconShown(target);
  }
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

// Where a file is cut: in half, at nine tenths, and one byte before its end. A small source would
// lose its header at the first cut already; from a larger one of noise, which no format
// compresses much, each cut falls in the image data.
struct Cut {
  const char* name;
  std::size_t (*length)(std::size_t whole);
  // Whether a stamp from it may stand, so long as its icon is the whole file's: one byte short,
  // a decoder may rightly find every pixel there.
  bool mayBeWhole;
};
const Cut cuts[] = {
    {"cut in half", [](std::size_t whole) { return whole / 2; }, false},
    {"cut at nine tenths", [](std::size_t whole) { return whole * 9 / 10; }, false},
    {"cut one byte before its end", [](std::size_t whole) { return whole - 1; }, true},
};

// Every common format, made by sips from a noisy PNG, whole and cut short. ImageIO judges what it
// reads: whole is stamped (and the icon read back); cut short, it is refused, or stamped with the
// very icon of the whole file where no pixel was lost. A file whose type ImageIO knows none of is
// NSImage's to judge, so there the report alone says what happened; and a format with no end
// marker may read as whole when cut: each cut has a row of its own.
TEST_F(Stamp, EveryFormatWholeStampsAndCutShortIsRefused) {
  const std::string source = folder + "/source.png";
  const std::string noise = writeNoisyPng(source, 512);
  ASSERT_EQ(noise, "") << "no noisy source";
  for (const char* format : {"png", "jpeg", "gif", "tiff", "bmp", "heic", "icns", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string whole = folder + "/whole." + format;
    Result made = run({"/usr/bin/sips", "-s", "format", format, source, "--out", whole});
    const std::string bytes = bytesOf(whole);
    if (made.status != 0 || bytes.empty()) {
      report(std::string("stamping ") + format, "not made: sips " + made.describe());
      continue;
    }
    const std::string wholeTarget = write(std::string("whole-target-") + format + ".txt", "text\n");
    Result wholeStamp = stamp(whole, wholeTarget);
    report(std::string("stamping ") + format,
           "ImageIO reads it as " + imageIOType(whole).value_or("no type") + "; whole: status " +
               std::to_string(wholeStamp.status) + ", " + iconShown(wholeTarget));
    EXPECT_EQ(wholeStamp.status, 0) << wholeStamp.describe();
    EXPECT_EQ(wholeStamp.out + wholeStamp.err, "") << wholeStamp.describe();
    EXPECT_TRUE(hasCustomIcon(wholeTarget)) << "status 0, but " << iconShown(wholeTarget);
    const std::optional<std::string> wholeIcon = iconResource(wholeTarget);

    for (const Cut& cut : cuts) {
      SCOPED_TRACE(cut.name);
      const std::size_t length = cut.length(bytes.size());
      const std::string cutFile = write(std::string("cut-") + std::to_string(length) + "." + format,
                                        bytes.substr(0, length));
      const std::string cutTarget = write(
          std::string("cut-target-") + std::to_string(length) + "-" + format + ".txt", "text\n");
      Result cutStamp = stamp(cutFile, cutTarget);
      const std::optional<std::string> cutType = imageIOType(cutFile);
      const bool marked = customIcon(cutTarget).has_value();
      const std::optional<std::string> cutIcon = iconResource(cutTarget);
      const bool sameIcon = cutIcon && wholeIcon && *cutIcon == *wholeIcon;
      const std::string verdict = cutStamp.status == 1 && !marked ? "refused"
                                  : sameIcon ? "stamped with the whole file's icon"
                                             : "NOT refused";
      report(std::string("a ") + format + " file " + cut.name + " (" + std::to_string(length) +
                 " of " + std::to_string(bytes.size()) + " bytes)",
             verdict + ": status " + std::to_string(cutStamp.status) +
                 (marked ? ", an attribute added" : ", no attribute added") +
                 "; ImageIO reads it as " + cutType.value_or("no type") +
                 (cutType ? "" : ", so AppKit judged it"));
      EXPECT_EQ(cutStamp.out + cutStamp.err, "") << cutStamp.describe();
      if (cutType && !(cut.mayBeWhole && sameIcon)) {
        EXPECT_EQ(cutStamp.status, 1) << cutStamp.describe();
        EXPECT_FALSE(marked) << "an attribute was added";
      }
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
  EXPECT_TRUE(hasCustomIcon(target)) << iconShown(target);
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

struct TwoImages {
  const char* name;
  int side;
};

void PrintTo(const TwoImages& images, std::ostream* out) {
  *out << images.name;
}

class TwoImageHeif : public Stamp, public testing::WithParamInterface<TwoImages> {};

// A HEIF file names its primary image, which need not be its first. Here the first is red and the
// second, blue, is the primary, so that the icon must come out blue: drawn from the image that was
// judged. Larger than the largest icon, the images are drawn from the judged thumbnail; within
// it, AppKit would draw from the file itself, most likely its first image.
TEST_P(TwoImageHeif, IsJudgedAndStampedByItsPrimaryImage) {
  const TwoImages& images = GetParam();
  const std::string row =
      std::string("a HEIF file whose primary image is its second, ") + images.name;
  const std::string heif = folder + "/two.heic";
  const std::string failure = writeHeif(heif, {{255, 0, 0}, {0, 0, 255}}, 1, images.side);
  const std::optional<std::size_t> primary = primaryImageIndex(heif);
  if (!failure.empty() || primary != 1) {
    report(row, "not made: " + (failure.empty() ? "ImageIO reads its primary image as " +
                                                      (primary ? std::to_string(*primary) : "none")
                                                : failure));
    GTEST_SKIP() << "no HEIF file with a second primary image could be made here: " << failure;
  }
  const std::string target = write("target.txt", "text\n");
  Result stamped = stamp(heif, target);
  ASSERT_EQ(stamped.status, 0) << stamped.describe();
  EXPECT_TRUE(hasCustomIcon(target)) << iconShown(target);
  const std::optional<std::string> icns = iconResource(target);
  const std::optional<Colour> centre = icns ? centreColour(*icns) : std::nullopt;
  report(row, "the icon's centre: " + describe(centre) +
                  " (the primary image is blue, the first red)" +
                  (centre && mostlyRed(*centre) ? ": drawn from the first image" : ""));
  ASSERT_TRUE(icns) << "no custom icon resource in the target's resource fork";
  ASSERT_TRUE(centre) << "ImageIO reads no image in the icon resource";
  EXPECT_TRUE(mostlyBlue(*centre)) << "the icon's centre: " << describe(centre);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TwoImageHeif,
                         testing::Values(TwoImages{"1100 pixels, larger than any icon", 1100},
                                         TwoImages{"512 pixels, within the largest icon", 512}),
                         [](const testing::TestParamInfo<TwoImages>& info) {
                           return "Side" + std::to_string(info.param.side);
                         });

} // namespace
