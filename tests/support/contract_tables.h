#pragma once

// The owner's contract as data (packages/tables), read at run time so that the tests check
// the programs and the guide against the rows themselves, never against a copy of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace contract {

// One row of a table: its fields, split at tabs and never trimmed.
using Row = std::vector<std::string>;

// The whole text of a file of the repository, by its path from the repository's root; throws
// std::runtime_error when it cannot be read.
std::string repositoryFile(std::string_view path);

// The rows of packages/tables/NAME: every line but comments ("#" first) and empty ones. Throws
// std::runtime_error when the table cannot be read.
std::vector<Row> rows(std::string_view name);

// The rows whose first field is kind, without that field: the rows of one kind in a table
// whose rows are of several.
std::vector<Row> rowsOfKind(const std::vector<Row>& table, std::string_view kind);

// The bytes a field stands for, its escapes \\, \t, \r and \xHH read; none for any other
// escape or a backslash at the end.
std::optional<std::string> unescape(std::string_view field);

// A row of status-lines.tsv: the line and its value as bytes, their escapes read.
struct StatusLineRow {
  std::string line;
  std::string meaning;
  std::string value;
};

// The rows of status-lines.tsv; throws std::runtime_error when the table cannot be read or a
// row is not as its header says (five fields, the line and the value escaped as the table's).
std::vector<StatusLineRow> statusLineRows();

} // namespace contract
