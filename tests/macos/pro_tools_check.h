#pragma once

// Whether a Pro Tools other than the stand-in runs, as on a developer's Mac: RETURN would then
// reach it (and bring the real application forward), so the rows that need no Pro Tools running
// cannot hold. Pure, so that it is unit-tested on every system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smoke {

// The bundle paths of the running applications with Pro Tools' bundle identifier (none for one
// without a bundle), and the stand-in's bundle. The reason to skip a row that needs no other
// Pro Tools, naming the first that is not the stand-in; none when every one is the stand-in.
// Paths are compared in lexically normal form, a trailing slash aside.
std::optional<std::string>
otherProToolsRunning(const std::vector<std::optional<std::string>>& runningBundlePaths,
                     std::string_view standInBundle);

} // namespace smoke
