#include "wire.h"

#include <charconv>
#include <cmath>

namespace wire {

std::string encodeLine(const Fields& fields) {
  std::string line;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index > 0) {
      line += '\t';
    }
    for (char byte : fields[index]) {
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

Writer& Writer::text(std::string_view value) {
  fields_.emplace_back(value);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  fields_.push_back(std::to_string(value));
  return *this;
}

Writer& Writer::number(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  fields_.emplace_back(buffer, result.ptr);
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
  const std::string& field = fields_[next_];
  double value = 0;
  auto result = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || result.ec != std::errc{} || result.ptr != field.data() + field.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  ++next_;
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
