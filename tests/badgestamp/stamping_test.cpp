// End to end: badgestamp, the real binary, against a desktopd of the test's own. One table
// of cases; each checks the exit status, that nothing at all was written, and the icon that
// the desktop holds for the target afterwards. A target that exists is stamped once with an
// earlier image first, so that a failed run shows that it left that icon as it was.

#include "harness.h"

#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Size {
  int width;
  int height;
};

// What desktopctl icon prints for an icon of that size.
std::string iconLine(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) + "\n";
}

// Pixels of no pattern, so that a PNG of them compresses badly and a cut falls well inside
// the pixel data.
std::vector<unsigned char> noise(Size size) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(size.width * size.height * 3));
  std::uint32_t state = 12345;
  for (unsigned char& value : pixels) {
    state = state * 1103515245 + 12345;
    value = static_cast<unsigned char>(state >> 24);
  }
  return pixels;
}

void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

std::string png(Size size) {
  std::string bytes;
  stbi_write_png_to_func(append, &bytes, size.width, size.height, 3, noise(size).data(),
                         size.width * 3);
  return bytes;
}

std::string bmp(Size size) {
  std::string bytes;
  stbi_write_bmp_to_func(append, &bytes, size.width, size.height, 3, noise(size).data());
  return bytes;
}

std::string jpeg(Size size) {
  std::string bytes;
  stbi_write_jpg_to_func(append, &bytes, size.width, size.height, 3, noise(size).data(), 90);
  return bytes;
}

// stb writes no GIF, so this one is built by hand: a global table of 128 colours and LZW
// codes that stay 8 bits wide, one byte each, because a clear code comes before the code
// table can outgrow them.
std::string gif(Size size) {
  std::string bytes = "GIF89a";
  auto put16 = [&bytes](int value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>(value >> 8 & 0xff);
  };
  put16(size.width);
  put16(size.height);
  bytes += '\xf6'; // a global table of 2^(6+1) colours
  bytes += '\0';   // background colour
  bytes += '\0';   // no aspect ratio
  for (int colour = 0; colour < 128; ++colour) {
    bytes += static_cast<char>(colour * 2);
    bytes += static_cast<char>(255 - colour * 2);
    bytes += static_cast<char>(colour);
  }
  bytes += ',';
  put16(0);
  put16(0);
  put16(size.width);
  put16(size.height);
  bytes += '\0'; // no local table, not interlaced
  bytes += '\7'; // minimum code size: 7 bits of colour, 8-bit codes
  constexpr char clearCode = '\x80';
  constexpr char endCode = '\x81';
  std::string codes;
  for (int pixel = 0; pixel < size.width * size.height; ++pixel) {
    if (pixel % 100 == 0) {
      codes += clearCode;
    }
    codes += static_cast<char>(pixel % 128);
  }
  codes += endCode;
  for (std::size_t start = 0; start < codes.size(); start += 255) {
    std::string block = codes.substr(start, 255);
    bytes += static_cast<char>(block.size());
    bytes += block;
  }
  bytes += '\0'; // end of the image data
  bytes += ';';  // end of the file
  return bytes;
}

// The size stb decodes from bytes; none when it decodes no image.
std::optional<Size> decodedSize(const std::string& bytes) {
  Size size{};
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &size.width, &size.height,
                                          &channels, 0);
  if (pixels == nullptr) {
    return std::nullopt;
  }
  stbi_image_free(pixels);
  return size;
}

constexpr Size pngSize{3, 2};
constexpr Size bmpSize{5, 4};
constexpr Size gifSize{7, 6};
constexpr Size jpegSize{9, 8};
constexpr Size earlierSize{11, 10};
constexpr Size truncatedSize{64, 64};

// The files that the cases name, under one folder:
//   images/   good.png good.bmp good.gif good.jpg earlier.png notes.txt empty.png
//             truncated.png, and album.png, a folder
//   targets/  document.txt, locked.txt, and the folders "My Folder", "Line\nFeed\tTab" and
//             "caf\xe9" (not UTF-8)
//   ~/        good.png document.txt (a folder named "~", for paths that must not be expanded)
void writeFiles(const harness::TempDir& root) {
  for (const char* folder : {"images", "images/album.png", "targets", "targets/My Folder",
                             "targets/Line\nFeed\tTab", "targets/caf\xe9", "~"}) {
    fs::create_directory(root.file(folder));
  }
  root.writeFile("images/good.png", png(pngSize));
  root.writeFile("images/good.bmp", bmp(bmpSize));
  root.writeFile("images/good.jpg", jpeg(jpegSize));
  root.writeFile("images/earlier.png", png(earlierSize));
  root.writeFile("images/notes.txt", "A text file, not an image.\n");
  root.writeFile("images/empty.png", "");
  root.writeFile("targets/document.txt", "The file that receives the icon.\n");
  root.writeFile("targets/locked.txt", "Owned by root; only root may write it.\n");
  root.writeFile("~/good.png", png(pngSize));
  root.writeFile("~/document.txt", "The file that receives the icon.\n");

  std::string gifBytes = gif(gifSize);
  std::optional<Size> gifDecoded = decodedSize(gifBytes);
  ASSERT_TRUE(gifDecoded && gifDecoded->width == gifSize.width &&
              gifDecoded->height == gifSize.height)
      << "the hand-built GIF does not decode as intended";
  root.writeFile("images/good.gif", gifBytes);

  std::string whole = png(truncatedSize);
  std::string truncated = whole.substr(0, whole.size() / 2);
  ASSERT_FALSE(decodedSize(truncated)) << "the cut PNG still decodes";
  root.writeFile("images/truncated.png", truncated);
}

// How a case runs the program.
enum class Setting {
  absolutePaths,   // every path absolute, against the test's own desktop
  fromRoot,        // the paths as given, relative to the program's working directory
  otherUser,       // desktopd and the program as another user; the target becomes root's
  noDesktopServed, // the program pointed at a socket that nobody serves
};

struct Case {
  const char* name;
  Setting setting;
  std::vector<std::string> arguments; // relative to the files' folder
  const char* target;                 // the path whose icon is checked, likewise
  int status;
  std::optional<Size> icon; // on the target afterwards; none: no icon at all
};

std::ostream& operator<<(std::ostream& stream, const Case& testCase) {
  return stream << testCase.name;
}

// For cases that fail: the icon stamped before the run is still there.
constexpr std::optional<Size> unchanged = earlierSize;

const Case cases[] = {
    {"NoArguments", Setting::absolutePaths, {}, "targets/document.txt", 1, unchanged},
    {"OneArgument",
     Setting::absolutePaths,
     {"images/good.png"},
     "targets/document.txt",
     1,
     unchanged},
    {"ThreeArguments",
     Setting::absolutePaths,
     {"images/good.png", "targets/document.txt", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
    {"MissingImage",
     Setting::absolutePaths,
     {"images/missing.png", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
    {"TextFileAsImage",
     Setting::absolutePaths,
     {"images/notes.txt", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
    {"EmptyImage",
     Setting::absolutePaths,
     {"images/empty.png", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
    {"TruncatedImage",
     Setting::absolutePaths,
     {"images/truncated.png", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
    {"FolderAsImage",
     Setting::absolutePaths,
     {"images/album.png", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
    {"MissingTarget",
     Setting::absolutePaths,
     {"images/good.png", "targets/absent.txt"},
     "targets/absent.txt",
     1,
     std::nullopt},
    {"PngOntoFile",
     Setting::absolutePaths,
     {"images/good.png", "targets/document.txt"},
     "targets/document.txt",
     0,
     pngSize},
    {"BmpOntoFile",
     Setting::absolutePaths,
     {"images/good.bmp", "targets/document.txt"},
     "targets/document.txt",
     0,
     bmpSize},
    {"GifOntoFile",
     Setting::absolutePaths,
     {"images/good.gif", "targets/document.txt"},
     "targets/document.txt",
     0,
     gifSize},
    {"JpegOntoFile",
     Setting::absolutePaths,
     {"images/good.jpg", "targets/document.txt"},
     "targets/document.txt",
     0,
     jpegSize},
    {"PngOntoFolderWithBlanks",
     Setting::absolutePaths,
     {"images/good.png", "targets/My Folder"},
     "targets/My Folder",
     0,
     pngSize},
    {"BmpOntoFolderWithBlanks",
     Setting::absolutePaths,
     {"images/good.bmp", "targets/My Folder"},
     "targets/My Folder",
     0,
     bmpSize},
    {"GifOntoFolderWithBlanks",
     Setting::absolutePaths,
     {"images/good.gif", "targets/My Folder"},
     "targets/My Folder",
     0,
     gifSize},
    {"OntoFolderWithLineFeedAndTab",
     Setting::absolutePaths,
     {"images/good.png", "targets/Line\nFeed\tTab"},
     "targets/Line\nFeed\tTab",
     0,
     pngSize},
    {"OntoFolderWithNonUtf8Name",
     Setting::absolutePaths,
     {"images/good.png", "targets/caf\xe9"},
     "targets/caf\xe9",
     0,
     pngSize},
    {"RelativePaths",
     Setting::fromRoot,
     {"images/good.gif", "targets/document.txt"},
     "targets/document.txt",
     0,
     gifSize},
    {"TildeNotExpanded",
     Setting::fromRoot,
     {"~/good.png", "~/document.txt"},
     "~/document.txt",
     0,
     pngSize},
    {"RelativeBadImage",
     Setting::fromRoot,
     {"images/truncated.png", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
    {"TargetNotWritable",
     Setting::otherUser,
     {"images/good.png", "targets/locked.txt"},
     "targets/locked.txt",
     1,
     unchanged},
    {"NoDesktopReachable",
     Setting::noDesktopServed,
     {"images/good.png", "targets/document.txt"},
     "targets/document.txt",
     1,
     unchanged},
};

class Stamping : public testing::TestWithParam<Case> {};

#if __has_include(<sys/inotify.h>)
#include <sys/inotify.h>

// Tells whether anything in the watched folders was opened while it was held.
class OpenWatch {
public:
  explicit OpenWatch(const std::vector<std::string>& folders)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& folder : folders) {
      EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0) << folder;
    }
  }
  ~OpenWatch() { close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  std::optional<bool> sawOpen() const {
    alignas(inotify_event) char events[4096];
    return read(fd_, events, sizeof events) > 0;
  }

private:
  int fd_;
};
#else
// A system without inotify (macOS) does not tell a folder's watcher of opens.
class OpenWatch {
public:
  explicit OpenWatch(const std::vector<std::string>&) {}
  std::optional<bool> sawOpen() const { return std::nullopt; }
};
#endif

// Runs badgestamp and checks that it wrote nothing at all; returns its status.
int stamp(const std::vector<std::string>& arguments, const harness::Options& options) {
  harness::Result result = harness::run(harness::badgestampPath(), arguments, options);
  EXPECT_EQ(result.out, "") << result.describe();
  EXPECT_EQ(result.err, "") << result.describe();
  return result.status;
}

// Gives the target the earlier icon, as the desktop's user. For another user the target is
// made theirs for this, and root's alone (0644) afterwards.
void stampEarlierIcon(const harness::TempDir& root, const harness::Desktop& desktop,
                      const std::string& target, const std::optional<harness::User>& user) {
  if (user) {
    ASSERT_EQ(chown(target.c_str(), user->uid, user->gid), 0);
  }
  ASSERT_EQ(stamp({root.file("images/earlier.png"), target}, desktop.options()), 0);
  ASSERT_EQ(desktop.ctlOk({"icon", target}), iconLine(earlierSize));
  if (user) {
    ASSERT_EQ(chown(target.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  }
}

std::vector<std::string> argumentsFor(const Case& testCase, const harness::TempDir& root) {
  std::vector<std::string> arguments = testCase.arguments;
  if (testCase.setting != Setting::fromRoot) {
    for (std::string& argument : arguments) {
      argument = root.file(argument);
    }
  }
  return arguments;
}

harness::Options optionsFor(const Case& testCase, const harness::TempDir& root,
                            const harness::Desktop& desktop) {
  harness::Options options = desktop.options();
  if (testCase.setting == Setting::fromRoot) {
    options.workingDirectory = root.path();
  }
  if (testCase.setting == Setting::noDesktopServed) {
    options.environment = {"VIRTUAL_DESKTOP=" + root.file("nobody-serves.sock"),
                           "PATH=/usr/bin:/bin"};
  }
  return options;
}

TEST_P(Stamping, ExitStatusAndIcon) {
  const Case& testCase = GetParam();
  std::optional<harness::User> user;
  if (testCase.setting == Setting::otherUser) {
    user = harness::otherUser();
    if (!user) {
      GTEST_SKIP() << "needs another user to run as";
    }
  }
  harness::TempDir root;
  ASSERT_NO_FATAL_FAILURE(writeFiles(root));
  harness::Desktop desktop(user);
  std::string target = root.file(testCase.target);
  bool targetExists = fs::exists(target);
  if (targetExists) {
    ASSERT_NO_FATAL_FAILURE(stampEarlierIcon(root, desktop, target, user));
  }
  // Only a run with exactly two arguments may open the image, when there is one.
  bool imageOpens = testCase.arguments.size() == 2 && fs::exists(root.file(testCase.arguments[0]));

  OpenWatch watch({root.file("images"), root.file("~")});
  EXPECT_EQ(stamp(argumentsFor(testCase, root), optionsFor(testCase, root, desktop)),
            testCase.status);
  if (std::optional<bool> opened = watch.sawOpen()) {
    EXPECT_EQ(*opened, imageOpens) << "whether the image was opened";
  }
  EXPECT_EQ(desktop.ctlOk({"icon", target}), testCase.icon ? iconLine(*testCase.icon) : "");
  EXPECT_EQ(fs::exists(target), targetExists) << "the run created or removed the target";
}

INSTANTIATE_TEST_SUITE_P(Badgestamp, Stamping, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
