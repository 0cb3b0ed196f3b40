#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace wire {

namespace {

void appendEscaped(std::string& line, std::string_view field) {
  for (char byte : field) {
    switch (byte) {
    case '\\':
      line += "\\\\";
      break;
    case '\t':
      line += "\\t";
      break;
    case '\n':
      line += "\\n";
      break;
    default:
      line += byte;
    }
  }
}

} // namespace

std::string printable(std::string_view text) {
  std::string printed;
  for (char byte : text) {
    if (byte == '\r') {
      printed += "\\r";
    } else {
      appendEscaped(printed, std::string_view(&byte, 1));
    }
  }
  return printed;
}

std::string encodeLine(const Fields& fields) {
  std::string line;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index > 0) {
      line += '\t';
    }
    appendEscaped(line, fields[index]);
  }
  line += '\n';
  return line;
}

std::optional<Fields> decodeLine(std::string_view line) {
  if (line.size() > maxLineBytes) {
    return std::nullopt;
  }
  Fields fields(1);
  for (std::size_t index = 0; index < line.size(); ++index) {
    char byte = line[index];
    if (byte == '\n') {
      return std::nullopt;
    }
    if (byte == '\t') {
      fields.emplace_back();
      continue;
    }
    if (byte != '\\') {
      fields.back() += byte;
      continue;
    }
    if (++index == line.size()) {
      return std::nullopt;
    }
    switch (line[index]) {
    case '\\':
      fields.back() += '\\';
      break;
    case 't':
      fields.back() += '\t';
      break;
    case 'n':
      fields.back() += '\n';
      break;
    default:
      return std::nullopt;
    }
  }
  return fields;
}

namespace {

bool sameBits(double first, double second) {
  return std::memcmp(&first, &second, sizeof first) == 0;
}

// Fits any double in either form: 309 integer digits, or "0." and 340 more at the smallest.
using NumberBuffer = char[400];

bool readsBack(const char* text, double value) {
  return sameBits(std::strtod(text, nullptr), value);
}

// Makes the digits of text, as %e writes them, the next decimal of as many digits away from
// zero: 7.044e-307 becomes 7.045e-307. False past the largest, as from 9.99e+5.
bool stepAwayFromZero(char* text) {
  char* digit = std::strchr(text, 'e');
  while (digit != nullptr && digit-- != text && *digit != '-') {
    if (*digit == '.') {
      continue;
    }
    if (*digit != '9') {
      ++*digit;
      return true;
    }
    *digit = '0';
  }
  return false;
}

// printf rounds correctly, and reading that back is enough, except at a power of two: the gap
// to the next double toward zero is half the other, so the nearest decimal of some number of
// digits may fall outside while the next one away from zero reads back.
void writeShortestScientific(double value, NumberBuffer& text) {
  for (int digits = 1; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    if (readsBack(text, value) || (stepAwayFromZero(text) && readsBack(text, value))) {
      return;
    }
  }
  // 17 significant digits always read back to the same double.
  std::snprintf(text, sizeof text, "%.16e", value);
}

// The same digits without an exponent; an integer is written exactly, as %.0f writes it.
std::string plainForm(double value, std::string_view digits, int exponent) {
  if (exponent >= static_cast<int>(digits.size()) - 1) {
    NumberBuffer integer;
    std::snprintf(integer, sizeof integer, "%.0f", value);
    return integer;
  }
  std::string text = std::signbit(value) ? "-" : "";
  if (exponent < 0) {
    return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
           std::string(digits);
  }
  std::size_t point = static_cast<std::size_t>(exponent) + 1;
  return text + std::string(digits.substr(0, point)) + "." + std::string(digits.substr(point));
}

} // namespace

// printf and strtod, in the C locale the programs keep, use a point.
std::string numberText(double value) {
  NumberBuffer scientific;
  writeShortestScientific(value, scientific);
  const char* powerOfTen = std::strchr(scientific, 'e');
  const char* text = scientific;
  if (powerOfTen == nullptr) {
    return scientific; // inf or nan, which no reader takes
  }
  std::string digits;
  std::copy_if(text, powerOfTen, std::back_inserter(digits),
               [](char byte) { return byte >= '0' && byte <= '9'; });
  std::string plain = plainForm(value, digits, std::atoi(powerOfTen + 1));
  return plain.size() <= std::strlen(text) ? plain : std::string(text);
}

std::optional<double> parseNumber(std::string_view field) {
  // strtod also takes leading blanks, a plus sign, hexadecimal, inf and nan: none is a number.
  if (field.empty() || field.front() == '+' ||
      field.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text(field);
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  bool outOfRange = !std::isfinite(value) || (errno == ERANGE && value == 0);
  if (end != text.c_str() + text.size() || outOfRange) {
    return std::nullopt;
  }
  return value;
}

Writer& Writer::text(std::string_view value) {
  fields_.emplace_back(value);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  fields_.push_back(std::to_string(value));
  return *this;
}

Writer& Writer::number(double value) {
  fields_.push_back(numberText(value));
  return *this;
}

Writer& Writer::optionalText(const std::optional<std::string>& value) {
  fields_.push_back(value ? "=" + *value : "-");
  return *this;
}

std::optional<std::string> Reader::text() {
  if (next_ >= fields_.size()) {
    return std::nullopt;
  }
  return fields_[next_++];
}

std::optional<std::int64_t> Reader::integer() {
  if (next_ >= fields_.size()) {
    return std::nullopt;
  }
  const std::string& field = fields_[next_];
  std::int64_t value = 0;
  auto result = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || result.ec != std::errc{} || result.ptr != field.data() + field.size()) {
    return std::nullopt;
  }
  ++next_;
  return value;
}

std::optional<double> Reader::number() {
  if (next_ >= fields_.size()) {
    return std::nullopt;
  }
  std::optional<double> value = parseNumber(fields_[next_]);
  if (value) {
    ++next_;
  }
  return value;
}

std::optional<std::optional<std::string>> Reader::optionalText() {
  if (next_ >= fields_.size()) {
    return std::nullopt;
  }
  const std::string& field = fields_[next_];
  if (field == "-") {
    ++next_;
    return std::optional<std::string>{};
  }
  if (field.empty() || field[0] != '=') {
    return std::nullopt;
  }
  ++next_;
  return std::optional<std::string>{field.substr(1)};
}

void LineSplitter::append(std::string_view bytes) {
  // Lines already taken are dropped here, once per append rather than once per line.
  pending_.erase(0, taken_);
  scanned_ -= taken_;
  taken_ = 0;
  pending_.append(bytes);
}

std::optional<std::string> LineSplitter::next() {
  std::size_t end = pending_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    if (pending_.size() - taken_ > maxLineBytes) {
      overflowed_ = true;
      pending_.clear();
      scanned_ = 0;
      taken_ = 0;
    }
    return std::nullopt;
  }
  std::string line = pending_.substr(taken_, end - taken_);
  taken_ = end + 1;
  scanned_ = taken_;
  if (line.size() > maxLineBytes) {
    overflowed_ = true;
  }
  return line;
}

} // namespace wire
