#pragma once

// End-to-end test support: a fresh folder per test, the real binaries started with pipes on
// all three standard streams, and a desktopd of the test's own on a socket in its folder.
// Every wait has a deadline; nothing here sleeps to synchronise.

#include "child_process.h"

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
using User = child::User;

// An unprivileged user other than this one (nobody) when the tests run as root; none
// otherwise, and the test that needs one is skipped. Run as root without such a user, the test
// fails saying so.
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

// How a child is started (child_process.h). Options::environment is the whole environment of
// the child, but for the sanitizers' options and MallocNanoZone, which the harness hands on.
using Options = child::Options;

// A running child with pipes on its standard streams (child_process.h), with the harness's
// deadlines. Killed and reaped at destruction if it is still running.
class Process : public child::Process {
public:
  Process(const std::string& path, const std::vector<std::string>& arguments,
          const Options& options);

  bool write(std::string_view bytes, Duration timeout = deadline) {
    return child::Process::write(bytes, timeout);
  }
  std::optional<std::string> readLine(Duration timeout = deadline) {
    return child::Process::readLine(timeout);
  }
  bool waitForLine(std::string_view line, Duration timeout = deadline) {
    return child::Process::waitForLine(line, timeout);
  }
  bool quietFor(Duration period = quietPeriod) { return child::Process::quietFor(period); }
  std::optional<int> wait(Duration timeout = deadline) { return child::Process::wait(timeout); }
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
