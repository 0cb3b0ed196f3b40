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
// knows none of is NSImage's to judge, so there the report alone says what happened.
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
    report(std::string("stamping ") + format,
           "ImageIO reads it as " + imageIOType(whole).value_or("no type") + "; whole: status " +
               std::to_string(wholeStamp.status) + ", custom-icon flag " +
               (wholeIcon ? (*wholeIcon ? "set" : "clear") : "absent") +
               "; half: ImageIO reads it as " + halfType.value_or("no type") + ", status " +
               std::to_string(halfStamp.status) +
               (customIcon(halfTarget) ? ", an attribute added" : ""));

    EXPECT_EQ(wholeStamp.status, 0) << wholeStamp.describe();
    EXPECT_EQ(wholeStamp.out + wholeStamp.err, "") << wholeStamp.describe();
    EXPECT_EQ(wholeIcon, true) << "status 0, but no custom icon on the target";
    EXPECT_EQ(halfStamp.out + halfStamp.err, "") << halfStamp.describe();
    if (halfType) {
      EXPECT_EQ(halfStamp.status, 1) << halfStamp.describe();
      EXPECT_EQ(customIcon(halfTarget), std::nullopt) << "an attribute was added";
    }
  }
}

} // namespace
