#pragma once

// End-to-end test support: a fresh folder per test, the real binaries started with pipes on
// all three standard streams, and a desktopd of the test's own on a socket in its folder.
// Every wait has a deadline; nothing here sleeps to synchronise.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace harness {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// Generous: long enough for a loaded machine under the sanitizers.
inline constexpr Duration deadline = 10s;
// Short: how long a test listens to show that nothing more is written.
inline constexpr Duration quietPeriod = 400ms;

// Whether this build runs under AddressSanitizer or ThreadSanitizer: GCC defines a macro for
// each, clang answers __has_feature.
#if defined(__has_feature)
inline constexpr bool underAddressSanitizer = __has_feature(address_sanitizer);
inline constexpr bool underThreadSanitizer = __has_feature(thread_sanitizer);
#else
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif
#endif

// Paths of the binaries under test.
std::string desktopdPath();
std::string desktopctlPath();
std::string chordwatchPath();
std::string screenfeedPath();
std::string badgestampPath();

// A user to run as.
struct User {
  uid_t uid;
  gid_t gid;
};

// An unprivileged user other than this one (nobody) when the tests run as root; none
// otherwise, and the test that needs one is skipped.
std::optional<User> otherUser();

// What a running process holds in memory, in kilobytes: resident now, and the most it has
// held so far; none when the system does not tell.
struct Memory {
  long residentKilobytes = 0;
  long peakKilobytes = 0;
};
std::optional<Memory> memoryOf(pid_t pid);

// A fresh temporary folder, removed with everything in it at the end. Anyone may enter it,
// so that a process of another user can reach the files that a test gives it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name.
  std::string file(std::string_view name) const;
  // Writes a file under the folder and returns its path.
  std::string writeFile(std::string_view name, std::string_view bytes) const;

private:
  std::string path_;
};

struct Options {
  // The whole environment of the child, NAME=VALUE each; nothing else is inherited but the
  // sanitizers' options and MallocNanoZone.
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
  // event loop may leave it, and the pipe is full when the child starts, as when that owner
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
  bool write(std::string_view bytes, Duration timeout = deadline);
  void closeInput();

  // The next line of standard output without its line feed; none when none came in time or
  // standard output ended first.
  std::optional<std::string> readLine(Duration timeout = deadline);
  // Reads lines until one equals line; false when it did not come in time. Lines read on the
  // way are kept in the transcript.
  bool waitForLine(std::string_view line, Duration timeout = deadline);
  // True when nothing at all arrived on standard output for the whole period.
  bool quietFor(Duration period = quietPeriod);

  // Stops the child (SIGSTOP) and returns once it is stopped, so that what is sent to it
  // waits; false when it ended instead. letGo() lets it run on (SIGCONT).
  bool holdUp();
  void letGo();

  // The exit status, or 128 + the signal that ended it; none when it runs on after timeout.
  std::optional<int> wait(Duration timeout = deadline);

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

// What a finished command printed and its status.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string describe() const;
};

// Runs a command to its end with standard input from /dev/null.
Result run(const std::string& path, const std::vector<std::string>& arguments,
           const Options& options = {});

// A desktopd of the test's own, on a socket in a fresh folder, started and ready. Shut down
// at destruction.
class Desktop {
public:
  // user: run desktopd (and desktopctl) as that user.
  explicit Desktop(std::optional<User> user = std::nullopt);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& socketPath() const { return socket_; }
  // desktopd's process id, for a test that stops and continues it.
  pid_t pid() const { return server_->pid(); }
  const TempDir& folder() const { return folder_; }
  // The environment that points a program at this desktop.
  std::vector<std::string> environment() const;
  // Options for a program run against this desktop (as its user).
  Options options() const;

  // Runs desktopctl against this desktop.
  Result ctl(const std::vector<std::string>& arguments) const;
  // Runs desktopctl and records a test failure unless it exits 0 with an empty standard
  // error; returns its standard output.
  std::string ctlOk(const std::vector<std::string>& arguments) const;

  // Starts a program against this desktop.
  Process start(const std::string& path, const std::vector<std::string>& arguments) const;

private:
  TempDir folder_;
  std::string socket_;
  std::optional<User> user_;
  std::optional<Process> server_;
};

} // namespace harness
