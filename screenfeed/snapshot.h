#pragma once

// The pure half of publishing: screens in, the text of one work-area line out. Nothing here
// touches the desktop, so unit tests call it directly.

#include "desktop/desktop.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// x, y, width and height in top-left-origin points: x from the primary screen's left edge, y
// downward from the first screen's top edge.
using WorkArea = std::array<std::int64_t, 4>;

// Rounds to the nearest integer, halves away from zero; none when the result is not finite or
// lies outside the signed 64-bit range.
std::optional<std::int64_t> roundToPoint(double value);

// The work area of one visible frame below topEdge; none when any value is out of range.
std::optional<WorkArea> workArea(desktop::Rect visibleFrame, double topEdge);

// The records of all screens, in list order, measured from the first screen's top edge;
// none when any value of any screen is out of range.
std::optional<std::vector<WorkArea>> workAreas(const std::vector<desktop::Screen>& screens);

// The compact JSON array of the records, without a line feed: [[x,y,w,h],...].
std::string workAreaText(const std::vector<WorkArea>& records);

// The text of the line for this screen list; none when there is nothing to write (no
// screens, or a value out of range).
std::optional<std::string> snapshotText(const std::vector<desktop::Screen>& screens);
