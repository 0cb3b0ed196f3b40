#pragma once

// A program the benchmark starts, with pipes on its standard input and output; standard error
// stays the benchmark's own, so that anything a program complains about shows.

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// Where a child's standard output goes: a pipe to read its lines from, or nowhere.
enum class Output { read, discarded };

class Child {
public:
  explicit Child(const std::vector<std::string>& argv, Output output = Output::read);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Writes all of bytes, however long it takes the child to read them.
  void write(std::string_view bytes);
  // The next line without its line feed; throws when none comes within ten seconds.
  std::string readLine();
  void closeInput();
  // Waits for the end and returns the peak resident memory in kilobytes.
  long waitForPeakKilobytes();

private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// Starts argv with nothing on its standard streams and waits for its end.
void runQuietly(const std::vector<std::string>& argv);
