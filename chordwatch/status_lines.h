#pragma once

// Every line that chordwatch writes to its standard output. The owners' packages read them by
// packages/tables/status-lines.tsv, which the tests hold each of these to, row by row.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view readyLine = "READY";
inline constexpr std::string_view activeLine = "ACTIVE";
inline constexpr std::string_view registerLine = "REGISTER";
inline constexpr std::string_view returnRequestedLine = "RETURN_REQUESTED";
inline constexpr std::string_view proToolsGoneLine =
    "ERROR: Pro Tools is no longer running; focus was not returned.";
// Followed directly by the platform's description of why the tool did not start.
inline constexpr std::string_view returnFailedPrefix = "ERROR: Could not return to Pro Tools: ";

// The description as it reads, but each line feed and carriage return a blank: an owner may
// end a line at either, so a break would cut the status line in two and could pass off the
// description's next line as a status line of its own.
inline std::string returnFailedLine(std::string_view description) {
  std::string line(returnFailedPrefix);
  for (char byte : description) {
    line += byte == '\n' || byte == '\r' ? ' ' : byte;
  }
  return line;
}

// A failed registration, with the status in signed decimal.
inline std::string unavailableLine(std::int32_t status) {
  return "ERROR: shortcut is unavailable (" + std::to_string(status) + ")";
}
