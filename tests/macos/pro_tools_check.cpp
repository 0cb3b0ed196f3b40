#include "pro_tools_check.h"

#include <filesystem>

namespace smoke {

namespace {

std::string normalPath(std::string_view path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') {
    normal.pop_back();
  }
  return normal;
}

} // namespace

std::optional<std::string>
otherProToolsRunning(const std::vector<std::optional<std::string>>& runningBundlePaths,
                     std::string_view standInBundle) {
  const std::string standIn = normalPath(standInBundle);
  for (const std::optional<std::string>& path : runningBundlePaths) {
    if (!path || normalPath(*path) != standIn) {
      return "a Pro Tools that is not the stand-in runs (" +
             (path ? *path : std::string("one without a bundle")) +
             "): RETURN would reach it, and bring it forward";
    }
  }
  return std::nullopt;
}

} // namespace smoke
