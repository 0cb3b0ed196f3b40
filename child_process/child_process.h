#pragma once

// A program started with pipes on its standard streams, in plain POSIX: its input written, its
// output read line by line with a deadline, its end waited for. The test suites and the
// benchmark start their programs with it: the end-to-end harness (tests/support/harness.h), the
// smoke suite of the real desktop (tests/macos/smoke.h) and bench/program.h, each adding what is
// its own: its environment and its deadlines.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace child {

using Duration = std::chrono::milliseconds;

// A user to run as.
struct User {
  uid_t uid;
  gid_t gid;
};

struct Options {
  // The whole environment of the child, NAME=VALUE each.
  std::vector<std::string> environment;
  // Empty: the test's own working directory.
  std::string workingDirectory;
  std::optional<User> user;
  // The child's argv[0]; empty: the path.
  std::string argv0;
  // False: standard input is /dev/null.
  bool inputPipe = true;
  // True: the child's end of its standard input pipe is non-blocking, as some owners' runtimes
  // leave it, so that the child's reads of an empty pipe answer EAGAIN.
  bool nonBlockingInput = false;
  // A descriptor of the test's own that the child gets as its standard input, in place of
  // the pipe or /dev/null, so that the test can look at what the child left unread.
  std::optional<int> inputFrom;
  // False: standard output is closed before the program starts writing, the read end of
  // its pipe being closed at once.
  bool outputReadable = true;
  // True: the child starts with that descriptor closed, as an owner may start it.
  bool inputClosed = false;
  bool outputClosed = false;
  // True: the child's end of its standard output pipe is non-blocking, as an owner built on an
  // event loop may leave it.
  bool nonBlockingOutput = false;
  // True: as nonBlockingOutput, and the pipe is full when the child starts, as when that owner
  // has not read yet, so that the child's first write finds no room. The filler never shows
  // as output.
  bool lateReader = false;
};

// A running child with pipes on its standard streams. Killed and reaped at destruction if
// it is still running.
class Process {
public:
  Process(const std::string& path, const std::vector<std::string>& arguments,
          const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Writes bytes to the child's standard input, reading its output meanwhile so that the
  // two never deadlock. False when the child stopped reading before all was written.
  bool write(std::string_view bytes, Duration timeout);
  void closeInput();
  // Closes the reading end of standard output: what the child writes then goes nowhere.
  void closeOutput();
  // How many bytes of standard output wait in the pipe, not yet read by this side.
  std::size_t bytesWaitingInPipe() const;

  // The next line of standard output without its line feed; none when none came in time or
  // standard output ended first. What has arrived is read, also with no time to wait.
  std::optional<std::string> readLine(Duration timeout);
  // Reads lines until one equals line; false when it did not come in time. Lines read on the
  // way are kept in the transcript.
  bool waitForLine(std::string_view line, Duration timeout);
  // True when no output at all waits unread as the period begins, nor arrives during it.
  bool quietFor(Duration period);

  // Stops the child (SIGSTOP) and returns once it is stopped, so that what is sent to it
  // waits; false when it ended instead. letGo() lets it run on (SIGCONT).
  bool holdUp();
  void letGo();

  // The exit status, or 128 + the signal that ended it; none when it runs on after timeout.
  // What it wrote before it ended is collected for a second at most, so that a grandchild
  // holding the pipes does not hold this up.
  std::optional<int> wait(Duration timeout);

  // What arrived on standard output and was not yet returned as a line.
  std::string unreadOutput();
  // All that arrived on standard error so far.
  std::string errorOutput();

  // The command, every line read, unread output, standard error and the status, for a
  // failure message.
  std::string transcript() const;

private:
  void pump(Duration timeout);
  bool outputOpen() const { return outputFd_ >= 0; }
  // Drops what is left of the filler from the start of the output.
  void dropFiller();

  pid_t pid_ = -1;
  int inputFd_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  std::string command_;
  // The part of the bytes given to write() that has not gone out yet.
  std::string_view pendingInput_;
  std::string output_;
  // Bytes of filler that lateReader put into the pipe and that have not been read yet.
  std::size_t fillerLeft_ = 0;
  std::string errors_;
  std::vector<std::string> linesRead_;
  std::optional<int> status_;
};

// Text shown in a failure message: long runs are cut so that a multi-megabyte line does not
// drown the rest.
std::string shown(const std::string& bytes);

// Each word in single quotes, separated by blanks.
std::string quoted(const std::vector<std::string>& words);

} // namespace child
