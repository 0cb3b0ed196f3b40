#include "settling.h"

namespace smoke {

std::optional<LayoutReading> settledLayout(const std::vector<LayoutReading>& readings,
                                           std::string_view before,
                                           std::chrono::milliseconds quiet) {
  if (readings.empty() || readings.back().layout.empty() || readings.back().layout == before) {
    return std::nullopt;
  }
  // Back to the first reading of the last run of equal layouts.
  auto first = readings.end() - 1;
  while (first != readings.begin() && (first - 1)->layout == first->layout) {
    --first;
  }
  if (readings.back().at - first->at < quiet) {
    return std::nullopt;
  }
  return *first;
}

} // namespace smoke
