#pragma once

// The benchmark's table: each figure beside its floor, what the same step costs without the
// program under test, and how many times the floor it takes.

#include <string>
#include <vector>

// Samples of one figure, all in unit; a single sample is a figure that has no spread.
struct Figure {
  std::string what;
  std::vector<double> samples;
};

struct Row {
  std::string unit;
  Figure measured;
  Figure floor;
};

void printTable(const std::vector<Row>& rows);
