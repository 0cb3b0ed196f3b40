#pragma once

// The owners' rows: a driver per package (bench/owners/) measures each figure through the
// package beside the same work done by hand in the package's runtime, in the same process,
// interleaved, and writes each row as a line:
//   row TAB figure TAB floor TAB samples TAB floor's samples
// samples in milliseconds, separated by blanks; then `end`.

#include "table.h"

#include <optional>
#include <string>
#include <vector>

struct OwnerDrivers {
  // The node executable that runs the Node package's driver; none: node is missing.
  std::optional<std::string> node;
  // The Rust crate's driver, built by cargo; none: cargo is missing.
  std::optional<std::string> rustOwner;
};

// From the benchmark's arguments (--node NODE, --rust-owner DRIVER); none when they are wrong.
std::optional<OwnerDrivers> ownerDrivers(const std::vector<std::string>& arguments);

// Runs each driver there is on the desktop of the environment and adds its rows; returns a note
// for each package left out.
std::vector<std::string> measureOwners(const OwnerDrivers& drivers, std::vector<Row>& rows);
