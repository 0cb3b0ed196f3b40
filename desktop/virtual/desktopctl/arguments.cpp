#include "arguments.h"

#include "wire.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace desktopctl {

namespace {

bool isDigit(char byte) {
  return byte >= '0' && byte <= '9';
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t largest) {
  if (!allDigits(text)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || value > largest) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::optional<std::int32_t> parsePid(std::string_view text) {
  std::optional<std::uint64_t> value = parseDecimal(text, std::numeric_limits<std::int32_t>::max());
  if (!value || *value == 0) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::optional<std::uint32_t> parseUnsigned32(std::string_view text) {
  std::optional<std::uint64_t> value =
      parseDecimal(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<double> parseFrameValue(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    text.remove_prefix(1);
  }
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  if (!allDigits(whole) ||
      (point != std::string_view::npos && !allDigits(text.substr(point + 1)))) {
    return std::nullopt;
  }
  std::optional<double> value = wire::parseNumber(text);
  if (!value) {
    return std::nullopt;
  }
  return negative ? -*value : *value;
}

std::optional<std::array<double, 8>> parseScreen(std::string_view text) {
  std::array<double, 8> values{};
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  std::array<std::string_view, 2> rectangles{text.substr(0, slash), text.substr(slash + 1)};
  std::size_t next = 0;
  for (std::string_view rectangle : rectangles) {
    for (int index = 0; index < 4; ++index) {
      std::size_t comma = rectangle.find(',');
      bool last = index == 3;
      if (last != (comma == std::string_view::npos)) {
        return std::nullopt;
      }
      std::optional<double> value = parseFrameValue(rectangle.substr(0, comma));
      if (!value) {
        return std::nullopt;
      }
      values[next++] = *value;
      rectangle = last ? std::string_view{} : rectangle.substr(comma + 1);
    }
  }
  return values;
}

} // namespace desktopctl
