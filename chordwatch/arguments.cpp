#include "arguments.h"

namespace {

// Takes the digits one at a time, checking the range after each multiplication and after
// each addition or subtraction, so that no step can wrap around.
std::optional<std::int64_t> parseDecimal(std::string_view text, std::int64_t minimum,
                                         std::int64_t maximum) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char byte : text) {
    if (byte < '0' || byte > '9') {
      return std::nullopt;
    }
    int digit = byte - '0';
    value *= 10;
    if (value < minimum || value > maximum) {
      return std::nullopt;
    }
    value += negative ? -digit : digit;
    if (value < minimum || value > maximum) {
      return std::nullopt;
    }
  }
  return value;
}

} // namespace

std::optional<std::int32_t> parseSigned(std::string_view text) {
  std::optional<std::int64_t> value = parseDecimal(text, INT32_MIN, INT32_MAX);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::optional<std::uint32_t> parseUnsigned(std::string_view text) {
  std::optional<std::int64_t> value = parseDecimal(text, 0, UINT32_MAX);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}
