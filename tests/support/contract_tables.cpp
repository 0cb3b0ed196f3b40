/*
 * Reads the tab-separated tables under packages/tables in the repository and turns their rows into
 * strings. Empty lines and lines that start with "#" are skipped, and each remaining line is split
 * at every tab without trimming. rowsOfKind keeps the rows whose first field matches and drops
 * that field. unescape turns a field's escapes into bytes. statusLineRows uses both steps on
 * status-lines.tsv.
 */
#include "contract_tables.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace contract {

namespace {

std::optional<int> hexDigit(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  return std::nullopt;
}

// Every tab starts a new field, so "a\t\tb" gives three fields with an empty middle one, and a
// trailing tab gives an empty last field.
Row fieldsOf(std::string_view line) {
  Row fields;
  for (;;) {
    std::size_t tab = line.find('\t');
    fields.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(tab + 1);
  }
}

} // namespace

std::string repositoryFile(std::string_view path) {
  std::string full = std::string(REPOSITORY_DIR) + "/" + std::string(path);
  std::ifstream file(full, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Opening a missing file fails the stream, so such a path throws rather than returning empty
  // text.
  if (!file) {
    throw std::runtime_error("cannot read " + full);
  }
  return text.str();
}

std::vector<Row> rows(std::string_view name) {
  std::string text = repositoryFile("packages/tables/" + std::string(name));
  std::vector<Row> table;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline empties rest whole, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && !line.starts_with('#')) {
      table.push_back(fieldsOf(line));
    }
  }
  return table;
}

std::vector<Row> rowsOfKind(const std::vector<Row>& table, std::string_view kind) {
  std::vector<Row> found;
  for (const Row& row : table) {
    if (!row.empty() && row.front() == kind) {
      found.emplace_back(row.begin() + 1, row.end());
    }
  }
  return found;
}

std::optional<std::string> unescape(std::string_view field) {
  std::string bytes;
  for (std::size_t index = 0; index < field.size(); ++index) {
    if (field[index] != '\\') {
      bytes += field[index];
      continue;
    }
    // A backslash at the very end has nothing to escape, so the field is rejected.
    if (++index == field.size()) {
      return std::nullopt;
    }
    switch (field[index]) {
    case '\\':
      bytes += '\\';
      break;
    case 't':
      bytes += '\t';
      break;
    case 'r':
      bytes += '\r';
      break;
    case 'x': {
      std::optional<int> high =
          index + 1 < field.size() ? hexDigit(field[index + 1]) : std::nullopt;
      // For "\x4a", high is 4 and low is 10, giving byte 74, and index then skips both digits.
      std::optional<int> low = index + 2 < field.size() ? hexDigit(field[index + 2]) : std::nullopt;
      if (!high || !low) {
        return std::nullopt;
      }
      bytes += static_cast<char>(*high * 16 + *low);
      index += 2;
      break;
    }
    default:
      return std::nullopt;
    }
  }
  return bytes;
}

std::vector<StatusLineRow> statusLineRows() {
  std::vector<StatusLineRow> lines;
  for (const Row& row : rows("status-lines.tsv")) {
    std::optional<std::string> line = row.size() == 5 ? unescape(row[0]) : std::nullopt;
    std::optional<std::string> value = row.size() == 5 ? unescape(row[2]) : std::nullopt;
    if (!line || !value) {
      throw std::runtime_error("a row of status-lines.tsv not as its header says: " + row.at(0));
    }
    // The meaning field is kept as written, without unescaping.
    lines.push_back({*line, row[1], *value});
  }
  return lines;
}

} // namespace contract
