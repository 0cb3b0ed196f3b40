#include "snapshot.h"

#include <cmath>

namespace {

// 2^63, exact as a double: the first value past the signed 64-bit range. Every double below
// it converts without overflow.
constexpr double int64End = 0x1p63;

} // namespace

std::optional<std::int64_t> roundToPoint(double value) {
  double whole = std::round(value);
  // Written so that NaN fails the test as well.
  if (!(whole >= -int64End && whole < int64End)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(whole);
}

std::optional<WorkArea> workArea(desktop::Rect visibleFrame, double topEdge) {
  // The difference is taken before rounding: rounding each edge alone can be one point off.
  std::array<double, 4> values = {desktop::minX(visibleFrame),
                                  topEdge - desktop::maxY(visibleFrame),
                                  desktop::width(visibleFrame), desktop::height(visibleFrame)};
  WorkArea record;
  for (std::size_t index = 0; index < values.size(); ++index) {
    std::optional<std::int64_t> rounded = roundToPoint(values[index]);
    if (!rounded) {
      return std::nullopt;
    }
    record[index] = *rounded;
  }
  return record;
}

std::optional<std::vector<WorkArea>> workAreas(const std::vector<desktop::Screen>& screens) {
  std::vector<WorkArea> records;
  if (screens.empty()) {
    return records;
  }
  double topEdge = desktop::maxY(screens.front().frame);
  for (const desktop::Screen& screen : screens) {
    std::optional<WorkArea> record = workArea(screen.visibleFrame, topEdge);
    if (!record) {
      return std::nullopt;
    }
    records.push_back(*record);
  }
  return records;
}

std::string workAreaText(const std::vector<WorkArea>& records) {
  std::string text = "[";
  for (const WorkArea& record : records) {
    if (text.size() > 1) {
      text += ',';
    }
    text += '[';
    for (std::size_t index = 0; index < record.size(); ++index) {
      if (index > 0) {
        text += ',';
      }
      text += std::to_string(record[index]);
    }
    text += ']';
  }
  text += ']';
  return text;
}

std::optional<std::string> snapshotText(const std::vector<desktop::Screen>& screens) {
  std::optional<std::vector<WorkArea>> records = workAreas(screens);
  // The owner never receives an empty array, nor a sample with a value out of range.
  if (!records || records->empty()) {
    return std::nullopt;
  }
  return workAreaText(*records);
}
