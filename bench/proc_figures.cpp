#include "proc_figures.h"

#include <fstream>
#include <stdexcept>
#include <string>

long statusKilobytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.substr(field.size()).starts_with(':')) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  throw std::runtime_error("no " + std::string(field) + " for " + std::to_string(pid));
}

Clock::duration cpuTime(pid_t pid) {
  // The first field is the time spent on a CPU in nanoseconds, finer than the clock ticks of
  // /proc/PID/stat.
  std::ifstream schedule("/proc/" + std::to_string(pid) + "/schedstat");
  long long nanoseconds = -1;
  schedule >> nanoseconds;
  if (nanoseconds < 0) {
    throw std::runtime_error("no CPU time for " + std::to_string(pid));
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}
