// badgestamp IMAGE TARGET: makes the image in IMAGE the custom icon of TARGET. The owner
// application learns the outcome from the exit status alone: 0 when the workspace set the
// icon, 1 for a wrong argument count, an image that would not load, or the workspace's NO.
// Nothing is ever written, and both paths go on exactly as given.

#include "desktop/desktop.h"

#include <optional>

namespace {

constexpr int iconNotSet = 1;

} // namespace

int main(int argc, char** argv) {
  // Exactly an image path and a target path; on anything else no file is read.
  if (argc != 3) {
    desktop::endProcess(iconNotSet);
  }
  // The image is loaded first, so that a bad image never reaches the target.
  std::optional<desktop::Image> image = desktop::loadImage(argv[1]);
  if (!image) {
    desktop::endProcess(iconNotSet);
  }
  if (!desktop::setIcon(*image, argv[2], 0)) {
    desktop::endProcess(iconNotSet);
  }
  return 0;
}
