// chordwatch's argument rule against a second statement of it, written from the rule alone:
// an optional sign, then one or more ASCII digits, and the value in range.

#include "arguments.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// The value of a sign and digits as a 64-bit integer, or none when the text is not of that
// form or its magnitude has more than ten significant digits (past every 32-bit range).
std::optional<std::int64_t> decimalValue(std::string_view text) {
  bool negative = text.starts_with('-');
  if (text.starts_with('-') || text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.size() > 10) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (char digit : text) {
    magnitude = magnitude * 10 + (digit - '0');
  }
  return negative ? -magnitude : magnitude;
}

template <typename Integer>
std::optional<Integer> inRange(std::optional<std::int64_t> value, std::int64_t minimum,
                               std::int64_t maximum) {
  if (!value || *value < minimum || *value > maximum) {
    return std::nullopt;
  }
  return static_cast<Integer>(*value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::int64_t> value = decimalValue(text);
  if (parseSigned(text) != inRange<std::int32_t>(value, INT32_MIN, INT32_MAX) ||
      parseUnsigned(text) != inRange<std::uint32_t>(value, 0, UINT32_MAX)) {
    std::abort();
  }
  return 0;
}
