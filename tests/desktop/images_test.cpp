#include "desktop/desktop.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stb_image_write.h>
#include <string>
#include <sys/stat.h>

namespace {

std::string encoded(int (*write)(stbi_write_func*, void*, int, int, int, const void*), int width,
                    int height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3), 0x80);
  std::string bytes;
  write(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
      },
      &bytes, width, height, 3, pixels.data());
  return bytes;
}

std::string png(int width, int height) {
  return encoded(
      [](stbi_write_func* sink, void* context, int w, int h, int channels, const void* data) {
        return stbi_write_png_to_func(sink, context, w, h, channels, data, w * channels);
      },
      width, height);
}

std::string bmp(int width, int height) {
  return encoded(stbi_write_bmp_to_func, width, height);
}

std::string jpeg(int width, int height) {
  return encoded(
      [](stbi_write_func* sink, void* context, int w, int h, int channels, const void* data) {
        return stbi_write_jpg_to_func(sink, context, w, h, channels, data, 90);
      },
      width, height);
}

// A 1x1 GIF89a: header, screen descriptor, a two-colour table, one image of one pixel.
std::string gif() {
  constexpr std::array<unsigned char, 35> bytes{
      'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
      0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  return std::string(bytes.begin(), bytes.end());
}

enum class Kind { file, folder, namedPipe, missing };

struct Case {
  std::string name;
  Kind kind;
  std::string bytes;
  bool loads;
};

void PrintTo(const Case& imageCase, std::ostream* stream) {
  *stream << imageCase.name;
}

class LoadImage : public testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("images-" + std::to_string(getpid()) + "-" + GetParam().name);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_P(LoadImage, GivesAnImageExactlyWhenTheFileDecodes) {
  const Case& imageCase = GetParam();
  std::filesystem::path path = folder_ / "image";
  switch (imageCase.kind) {
  case Kind::file:
    std::ofstream(path, std::ios::binary) << imageCase.bytes;
    break;
  case Kind::folder:
    std::filesystem::create_directory(path);
    break;
  case Kind::namedPipe:
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    break;
  case Kind::missing:
    break;
  }

  std::optional<desktop::Image> image = desktop::loadImage(path.string());

  EXPECT_EQ(image.has_value(), imageCase.loads);
  if (image) {
    EXPECT_NE(image->object, nullptr);
  }
}

std::string truncated(const std::string& bytes, std::size_t size) {
  return bytes.substr(0, size);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadImage,
    testing::Values(
        Case{"png", Kind::file, png(3, 2), true}, Case{"bmp", Kind::file, bmp(4, 5), true},
        Case{"jpeg", Kind::file, jpeg(8, 8), true}, Case{"gif", Kind::file, gif(), true},
        Case{"empty", Kind::file, "", false},
        // The signature and the header: the size is known, the pixels are not.
        Case{"pngHeaderOnly", Kind::file, truncated(png(16, 16), 33), false},
        Case{"pngCutShort", Kind::file, truncated(png(64, 64), png(64, 64).size() / 2), false},
        Case{"bmpHeaderCutShort", Kind::file, truncated(bmp(16, 16), 33), false},
        Case{"jpegCutShort", Kind::file, truncated(jpeg(64, 64), jpeg(64, 64).size() / 2), false},
        Case{"text", Kind::file, "not an image at all\n", false},
        Case{"folder", Kind::folder, "", false}, Case{"namedPipe", Kind::namedPipe, "", false},
        Case{"missing", Kind::missing, "", false}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
