#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The smallest sample that at least 99 % of the samples do not exceed.
double p99(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(samples.size())));
  return samples[rank - 1];
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.3f" : "%.1f", value);
  return text;
}

std::string spread(const Figure& figure) {
  return figure.samples.size() > 1 ? number(p99(figure.samples)) : "-";
}

std::string ratio(const Row& row) {
  double floor = median(row.floor.samples);
  return floor > 0 ? number(median(row.measured.samples) / floor) : "-";
}

} // namespace

void printTable(const std::vector<Row>& rows) {
  const char* format = "%-38s %8s %8s   %-44s %8s %8s %6s  %s\n";
  std::printf(format, "measured", "median", "p99", "floor", "median", "p99", "ratio", "unit");
  for (const Row& row : rows) {
    std::printf(format, row.measured.what.c_str(), number(median(row.measured.samples)).c_str(),
                spread(row.measured).c_str(), row.floor.what.c_str(),
                number(median(row.floor.samples)).c_str(), spread(row.floor).c_str(),
                ratio(row).c_str(), row.unit.c_str());
  }
}
