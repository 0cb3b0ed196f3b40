#pragma once

// A program the benchmark starts (child_process.h), in the benchmark's environment, with a
// failure thrown where a line, a write or an end does not come in time. What it writes on
// standard error is passed on to the benchmark's own when it goes, so that a complaint shows.

#include "child_process.h"

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

using Clock = std::chrono::steady_clock;

class Program {
public:
  explicit Program(const std::vector<std::string>& argv);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return process_.pid(); }
  void write(std::string_view bytes);
  // The next line without its line feed.
  std::string readLine();
  void closeInput() { process_.closeInput(); }
  // Waits for the end, whatever its status.
  void waitForEnd();

private:
  child::Process process_;
};

// Starts argv with nothing on its standard input and waits for it to end with status 0.
void runQuietly(const std::vector<std::string>& argv);
