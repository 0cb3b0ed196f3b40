#pragma once

// When the screens' layout has settled after a change. A Dock restarted to read a new setting
// passes through a layout without it before it settles on the new one, so the first line
// that differs from before is not yet the answer. Pure, so that it is unit-tested everywhere.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smoke {

// One reading of the work areas, `screenfeed --once`'s line, and when it was taken.
struct LayoutReading {
  std::chrono::milliseconds at;
  std::string layout;
  bool operator==(const LayoutReading&) const = default;
};

// The layout the readings settled on, with the time it was first read in this last run: the
// last reading's layout once it is neither empty (no reading) nor before's, and has been read
// unchanged for at least quiet. None while it has not settled.
std::optional<LayoutReading> settledLayout(const std::vector<LayoutReading>& readings,
                                           std::string_view before,
                                           std::chrono::milliseconds quiet);

} // namespace smoke
