#pragma once

// The values on desktopctl's command line, read strictly: anything but the exact form is a
// bad command line.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace desktopctl {

// A process id: decimal digits naming 1 to 2147483647.
std::optional<std::int32_t> parsePid(std::string_view text);

// A key code or modifier mask: decimal digits naming 0 to 4294967295.
std::optional<std::uint32_t> parseUnsigned32(std::string_view text);

// A frame value: an optional sign, digits, and optionally a point and more digits, read to
// the nearest double (874.5 stays 874.5).
std::optional<double> parseFrameValue(std::string_view text);

// A screen, X,Y,W,H/VX,VY,VW,VH: the frame's four values, then the visible frame's.
std::optional<std::array<double, 8>> parseScreen(std::string_view text);

} // namespace desktopctl
