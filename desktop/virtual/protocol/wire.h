#pragma once

// The codec of the virtual desktop's wire protocol (PROTOCOL.md): lines of tab-separated,
// escaped fields, and readers and writers for the values they carry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

inline constexpr std::size_t maxLineBytes = std::size_t{1} << 20;

using Fields = std::vector<std::string>;

// A text as desktopctl and desktopd print it: backslash, tab and line feed escaped as a line
// carries a field, and a carriage return as \r besides, so that it stays on its line also for
// a reader that ends lines there.
std::string printable(std::string_view text);

// The fields escaped and joined into one line, line feed included.
std::string encodeLine(const Fields& fields);

// The fields of one line given without its line feed; none when it is malformed.
std::optional<Fields> decodeLine(std::string_view line);

// A double in its shortest form that reads back to the same bits: the fewest significant
// digits, written plain or with an exponent, whichever is shorter (plain on a tie), as in
// 874.5, -0, 0.001, 1e+300 and 5e-324.
std::string numberText(double value);

// A finite double written as numberText writes it, or in any other decimal form without a
// plus sign in front; none for anything else (inf, nan, hexadecimal, out of range, leftovers).
std::optional<double> parseNumber(std::string_view field);

// Builds the fields of one message.
class Writer {
public:
  Writer& text(std::string_view value);
  Writer& integer(std::int64_t value);
  Writer& number(double value);
  Writer& optionalText(const std::optional<std::string>& value);
  const Fields& fields() const { return fields_; }
  std::string line() const { return encodeLine(fields_); }

private:
  Fields fields_;
};

// Reads the fields of one message in order; each read gives none when the next field is
// missing or does not hold a value of that kind.
class Reader {
public:
  explicit Reader(const Fields& fields, std::size_t first = 0) : fields_(fields), next_(first) {}
  std::optional<std::string> text();
  std::optional<std::int64_t> integer();
  std::optional<double> number();
  std::optional<std::optional<std::string>> optionalText();
  bool atEnd() const { return next_ == fields_.size(); }

private:
  const Fields& fields_;
  std::size_t next_;
};

// Splits a byte stream into lines, holding at most maxLineBytes of an unfinished line.
class LineSplitter {
public:
  void append(std::string_view bytes);
  // The next whole line without its line feed, or none until one is complete.
  std::optional<std::string> next();
  // True once a line grew past maxLineBytes; the stream can no longer be trusted.
  bool overflowed() const { return overflowed_; }

private:
  std::string pending_;
  std::size_t taken_ = 0;   // bytes of pending_ already returned as lines
  std::size_t scanned_ = 0; // pending_ holds no line feed from taken_ up to here
  bool overflowed_ = false;
};

} // namespace wire
