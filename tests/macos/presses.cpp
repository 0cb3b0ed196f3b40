#include "presses.h"

#include <cstddef>
#include <cstdint>

namespace smoke {

namespace {

// Whether the lines answer exactly the presses in chosen (a bit for each press), in order.
bool matches(const std::vector<PressMade>& presses, const std::vector<LineRead>& lines,
             std::uint32_t chosen) {
  std::size_t line = 0;
  for (std::size_t press = 0; press < presses.size(); ++press) {
    if ((chosen >> press & 1) == 0) {
      continue;
    }
    if (line == lines.size() || lines[line].at < presses[press].at) {
      return false;
    }
    ++line;
  }
  return line == lines.size();
}

} // namespace

Attribution attributeRegisters(const std::vector<PressMade>& presses,
                               const std::vector<LineRead>& lines) {
  Attribution attribution{std::vector<Delivery>(presses.size(), Delivery::unknown), ""};
  for (const LineRead& line : lines) {
    if (line.text != "REGISTER") {
      attribution.problem = "a line that answers no press: " + line.text;
      return attribution;
    }
  }
  // A smoke test makes a press or two: every choice of the presses answered is tried.
  constexpr std::size_t mostPresses = 16;
  if (presses.size() > mostPresses) {
    attribution.problem = "more presses than can be matched";
    return attribution;
  }
  std::vector<int> answeredIn(presses.size(), 0);
  int matchings = 0;
  for (std::uint32_t chosen = 0; chosen < (std::uint32_t{1} << presses.size()); ++chosen) {
    if (!matches(presses, lines, chosen)) {
      continue;
    }
    ++matchings;
    for (std::size_t press = 0; press < presses.size(); ++press) {
      answeredIn[press] += static_cast<int>(chosen >> press & 1);
    }
  }
  if (matchings == 0) {
    attribution.problem = std::to_string(lines.size()) + " REGISTER lines cannot answer " +
                          std::to_string(presses.size()) + " presses in order";
    return attribution;
  }
  for (std::size_t press = 0; press < presses.size(); ++press) {
    attribution.deliveries[press] = answeredIn[press] == matchings ? Delivery::delivered
                                    : answeredIn[press] == 0       ? Delivery::notDelivered
                                                                   : Delivery::unknown;
  }
  return attribution;
}

} // namespace smoke
