// screenfeed's work-area line: whatever records it is given, the line is compact JSON that
// reads back, with a parser of its own here, to the same records; whatever screens it is
// given, it writes a line exactly when every value is in range.

#include "screenfeed/snapshot.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// Reads JSON's integer grammar, -?(0|[1-9][0-9]*), at the front of text.
std::optional<std::int64_t> takeInteger(std::string_view& text) {
  std::size_t sign = text.starts_with('-') ? 1 : 0;
  std::size_t digits = text.find_first_not_of("0123456789", sign);
  digits = (digits == std::string_view::npos ? text.size() : digits) - sign;
  if (digits == 0 || (digits > 1 && text[sign] == '0')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + sign + digits, value);
  if (error != std::errc{}) {
    return std::nullopt;
  }
  text.remove_prefix(sign + digits);
  return value;
}

bool take(std::string_view& text, char expected) {
  if (!text.starts_with(expected)) {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

// The records of a compact array of four-integer arrays; none when text is anything else.
std::optional<std::vector<WorkArea>> parseWorkAreas(std::string_view text) {
  std::vector<WorkArea> records;
  if (!take(text, '[')) {
    return std::nullopt;
  }
  while (!take(text, ']')) {
    if ((!records.empty() && !take(text, ',')) || !take(text, '[')) {
      return std::nullopt;
    }
    WorkArea& record = records.emplace_back();
    for (std::size_t index = 0; index < record.size(); ++index) {
      std::optional<std::int64_t> value;
      if ((index > 0 && !take(text, ',')) || !(value = takeInteger(text))) {
        return std::nullopt;
      }
      record[index] = *value;
    }
    if (!take(text, ']')) {
      return std::nullopt;
    }
  }
  if (!text.empty()) {
    return std::nullopt;
  }
  return records;
}

// Any double, now and then one of the edges of the range rounding accepts.
double anyCoordinate(FuzzedDataProvider& input) {
  static constexpr double edges[] = {0x1p63, -0x1p63, 0x1p63 - 1024, 0.5, -0.5, 2.5};
  if (input.ConsumeBool()) {
    return edges[input.ConsumeIntegralInRange<std::size_t>(0, std::size(edges) - 1)];
  }
  return input.ConsumeBool() ? input.ConsumeFloatingPoint<double>()
                             : input.ConsumeIntegralInRange<int>(-5000, 5000) / 2.0;
}

desktop::Rect anyRect(FuzzedDataProvider& input) {
  return {anyCoordinate(input), anyCoordinate(input), anyCoordinate(input), anyCoordinate(input)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<WorkArea> records(input.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (WorkArea& record : records) {
    for (std::int64_t& value : record) {
      value = input.ConsumeIntegral<std::int64_t>();
    }
  }
  require(parseWorkAreas(workAreaText(records)) == records);

  std::vector<desktop::Screen> screens(input.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (desktop::Screen& screen : screens) {
    screen = {anyRect(input), anyRect(input)};
  }
  std::optional<std::vector<WorkArea>> areas = workAreas(screens);
  std::optional<std::string> line = snapshotText(screens);
  require(line.has_value() == (areas && !areas->empty()));
  require(!line || parseWorkAreas(*line) == areas);
  return 0;
}
