// The virtual desktop's wire codec. Any bytes as a line: decoding never fails hard, and a
// line that decodes is the one encoding of its fields. Any fields and values from the same
// bytes: they come back unchanged through a line, however the stream is cut.

#include "wire.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// Any line given as is decodes to fields that encode back to exactly that line, and each
// field reads as an integer only when decimal, as an optional text only when marked one.
void checkDecoding(std::string_view line) {
  std::optional<wire::Fields> fields = wire::decodeLine(line);
  if (!fields) {
    return;
  }
  require(wire::encodeLine(*fields) == std::string(line) + '\n');
  for (std::size_t index = 0; index < fields->size(); ++index) {
    const std::string& field = (*fields)[index];
    std::string_view digits = std::string_view(field).substr(field.starts_with('-') ? 1 : 0);
    bool decimal = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
    require(!wire::Reader(*fields, index).integer() || decimal);
    bool optional = field == "-" || field.starts_with('=');
    require(wire::Reader(*fields, index).optionalText().has_value() == optional);
    std::optional<double> number = wire::Reader(*fields, index).number();
    require(!number || std::isfinite(*number));
  }
}

// A double's own bits, so that -0 and a NaN's payload count too.
bool sameDouble(double left, double right) {
  return std::memcmp(&left, &right, sizeof left) == 0;
}

// Fields and values written into lines, the lines cut into reads of any size, read back.
void checkRoundTrip(FuzzedDataProvider& input) {
  std::string text = input.ConsumeRandomLengthString(64);
  std::int64_t integer = input.ConsumeIntegral<std::int64_t>();
  double number = input.ConsumeFloatingPoint<double>();
  std::optional<std::string> optional;
  if (input.ConsumeBool()) {
    optional = input.ConsumeRandomLengthString(64);
  }
  wire::Writer writer;
  writer.text(text).integer(integer).number(number).optionalText(optional);
  // At least one: no fields and one empty field are the same empty line.
  wire::Fields others(input.ConsumeIntegralInRange<std::size_t>(1, 4));
  for (std::string& field : others) {
    field = input.ConsumeRandomLengthString(64);
  }
  std::string stream = writer.line() + wire::encodeLine(others);

  wire::LineSplitter splitter;
  std::vector<std::string> lines;
  for (std::string_view rest = stream; !rest.empty();) {
    std::size_t size = std::min(input.ConsumeIntegralInRange<std::size_t>(1, 16), rest.size());
    splitter.append(rest.substr(0, size));
    rest.remove_prefix(size);
    while (std::optional<std::string> line = splitter.next()) {
      lines.push_back(std::move(*line));
    }
  }
  require(lines.size() == 2 && !splitter.overflowed());
  require(wire::decodeLine(lines[1]) == others);

  std::optional<wire::Fields> fields = wire::decodeLine(lines[0]);
  require(fields == writer.fields());
  wire::Reader reader(*fields);
  require(reader.text() == text && reader.integer() == integer);
  std::optional<double> read = reader.number();
  // Only finite numbers are written to be read; any other is refused, not misread.
  require(std::isfinite(number) ? read && sameDouble(*read, number) : !read);
  if (!read) {
    reader.text(); // past the refused field
  }
  std::optional<std::optional<std::string>> readOptional = reader.optionalText();
  require(readOptional && *readOptional == optional && reader.atEnd());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkDecoding(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider input(data, size);
  checkRoundTrip(input);
  return 0;
}
