// Images, decoded in the process with stb_image, and custom icons, set on the virtual
// desktop.

#include "desktop/desktop.h"

#include "connection.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a loaded image holds here: its size. The pixels are not needed once decoded.
struct DecodedImage {
  int width;
  int height;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The regular file at path, open for reading; none for anything else. Opened without
// waiting, so that a named pipe or a device never holds the caller up.
File openRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat status = {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  File file(fdopen(fd, "rb"));
  if (!file) {
    close(fd);
  }
  return file;
}

// path made absolute against the working directory by prefixing, nothing more: no
// normalisation, no tilde expansion. None when the working directory is unknown.
std::optional<std::string> absolutePath(const std::string& path) {
  if (path.starts_with('/')) {
    return path;
  }
  std::unique_ptr<char, decltype(&std::free)> directory(getcwd(nullptr, 0), &std::free);
  if (!directory) {
    return std::nullopt;
  }
  return std::string(directory.get()) + "/" + path;
}

} // namespace

namespace desktop {

std::optional<Image> loadImage(const std::string& path) {
  File file = openRegularFile(path);
  if (!file) {
    return std::nullopt;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_file(file.get(), &width, &height, &channels, 0);
  if (pixels == nullptr) {
    return std::nullopt;
  }
  stbi_image_free(pixels);
  return Image{std::make_shared<const DecodedImage>(DecodedImage{width, height})};
}

// An empty path names no file; the rest is desktopd's to judge.
bool setIcon(const Image& image, const std::string& path, unsigned) {
  auto decoded = std::static_pointer_cast<const DecodedImage>(image.object);
  if (!decoded || path.empty()) {
    return false;
  }
  std::optional<std::string> target = absolutePath(path);
  if (!target) {
    return false;
  }
  std::optional<wire::Fields> reply = vdesk::desktopConnection().ask(wire::Writer()
                                                                         .text("set-icon")
                                                                         .text(*target)
                                                                         .integer(decoded->width)
                                                                         .integer(decoded->height)
                                                                         .fields());
  return reply && reply->size() == 1 && (*reply)[0] == "yes";
}

} // namespace desktop
