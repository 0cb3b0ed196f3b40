#pragma once

// The smoke suite's report: one markdown table of what only a run on a Mac can say. Tests
// append rows to a file in the build folder as they learn something; tools/test prints it and
// CI adds it to the job summary. Pure text, so that it is unit-tested on every system.

#include <string>
#include <string_view>

namespace smoke {

// The table's title and header, which start the file.
std::string reportHeader();

// One row, whole with its line feed: a pipe in either cell is escaped and every run of line
// breaks and blanks becomes one space, so that no answer a system gives can break the table.
std::string reportRow(std::string_view what, std::string_view answer);

} // namespace smoke
