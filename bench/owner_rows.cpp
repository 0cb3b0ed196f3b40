#include "owner_rows.h"

#include "program.h"

#include <sstream>
#include <stdexcept>

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    parts.push_back(part);
  }
  return parts;
}

std::optional<std::vector<double>> samplesOf(const std::string& text) {
  std::vector<double> samples;
  std::istringstream stream(text);
  for (double sample = 0; stream >> sample;) {
    samples.push_back(sample);
  }
  if (!stream.eof() || samples.empty()) {
    return std::nullopt;
  }
  return samples;
}

// A driver's row line as a row; none when it is not one.
std::optional<Row> ownerRow(const std::string& line) {
  std::vector<std::string> fields = split(line, '\t');
  if (fields.size() != 5 || fields[0] != "row") {
    return std::nullopt;
  }
  std::optional<std::vector<double>> measured = samplesOf(fields[3]);
  std::optional<std::vector<double>> floor = samplesOf(fields[4]);
  if (!measured || !floor) {
    return std::nullopt;
  }
  return Row{"ms", {fields[1], *measured}, {fields[2], *floor}};
}

void runDriver(const std::string& package, const std::vector<std::string>& argv,
               std::vector<Row>& rows) {
  Program driver(argv);
  for (std::string line = driver.readLine(); line != "end"; line = driver.readLine()) {
    std::optional<Row> row = ownerRow(line);
    if (!row) {
      throw std::runtime_error(package + "'s driver wrote " + line);
    }
    row->measured.what = package + ": " + row->measured.what;
    rows.push_back(*row);
  }
  driver.waitForEnd();
}

} // namespace

std::optional<OwnerDrivers> ownerDrivers(const std::vector<std::string>& arguments) {
  OwnerDrivers drivers;
  for (std::size_t index = 0; index + 1 < arguments.size(); index += 2) {
    if (arguments[index] == "--node") {
      drivers.node = arguments[index + 1];
    } else if (arguments[index] == "--rust-owner") {
      drivers.rustOwner = arguments[index + 1];
    } else {
      return std::nullopt;
    }
  }
  if (arguments.size() % 2 != 0) {
    return std::nullopt;
  }
  return drivers;
}

std::vector<std::string> measureOwners(const OwnerDrivers& drivers, std::vector<Row>& rows) {
  std::vector<std::string> notes;
  if (drivers.rustOwner) {
    runDriver("crate", {*drivers.rustOwner}, rows);
  } else {
    notes.push_back("The Rust crate's rows are left out: no cargo to build their driver.");
  }
  if (drivers.node) {
    runDriver("node", {*drivers.node, NODE_OWNER_DRIVER}, rows);
  } else {
    notes.push_back("The Node package's rows are left out: no node to run their driver.");
  }
  return notes;
}
