#include "report.h"

#include <cctype>

namespace smoke {

namespace {

// The cell's text on one line, pipes escaped, blanks at either end dropped.
std::string cell(std::string_view text) {
  std::string written;
  bool blank = false;
  for (char letter : text) {
    if (std::isspace(static_cast<unsigned char>(letter))) {
      blank = !written.empty();
      continue;
    }
    if (blank) {
      written += ' ';
      blank = false;
    }
    if (letter == '|') {
      written += '\\';
    }
    written += letter;
  }
  return written.empty() ? "-" : written;
}

} // namespace

std::string reportHeader() {
  return "### What this Mac says\n\n| | |\n|---|---|\n";
}

std::string reportRow(std::string_view what, std::string_view answer) {
  return "| " + cell(what) + " | " + cell(answer) + " |\n";
}

} // namespace smoke
