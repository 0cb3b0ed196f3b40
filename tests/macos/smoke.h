#pragma once

// Support for the smoke suite on a real Mac: the programs and the stand-in applications
// started with pipes, the Mac's own tools run to their end, and the frontmost application as
// lsappinfo names it. Every wait has a deadline.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace smoke {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// Generous: the window server and LaunchServices can be slow on a busy runner.
inline constexpr Duration deadline = 10s;
// How long a test listens to show that nothing more is written.
inline constexpr Duration quietPeriod = 1s;

// Paths of the binaries and the stand-in applications' bundles.
std::string chordwatchPath();
std::string screenfeedPath();
std::string badgestampPath();
std::string proToolsStandInBundle();
std::string proToolsStandInExecutable();
std::string ownerStandInBundle();
std::string ownerStandInExecutable();

// What a finished command printed and its status.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string describe() const;
};

// Runs a command to its end, standard input from /dev/null; killed after timeout.
Result run(const std::vector<std::string>& command, Duration timeout = deadline);

// A running child with pipes on its standard streams, killed and reaped at destruction if
// it still runs.
class Process {
public:
  explicit Process(const std::vector<std::string>& command);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // False when the child's input is closed already or the write failed.
  bool write(std::string_view bytes);
  void closeInput();
  // The next line of standard output without its line feed; none when none came in time.
  std::optional<std::string> readLine(Duration timeout = deadline);
  // True when nothing arrived on standard output for the whole period.
  bool quietFor(Duration period = quietPeriod);
  // The exit status, or 128 + the signal; none when it still runs after timeout.
  std::optional<int> wait(Duration timeout = deadline);
  // Output not yet returned as a line, and all of standard error so far.
  std::string unreadOutput();
  std::string errorOutput();
  // The command, the lines read, unread output, standard error and the status.
  std::string transcript() const;

private:
  // Reads what has arrived on standard output and error, waiting up to timeout for any.
  void pump(Duration timeout);

  pid_t pid_ = -1;
  int inputFd_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  std::string command_;
  std::string output_;
  std::string errors_;
  std::vector<std::string> linesRead_;
  std::optional<int> status_;
};

// Checks until the condition holds; false when it did not within timeout.
bool becomesTrue(const std::function<bool()>& condition, Duration timeout = deadline);

// The frontmost application's bundle identifier, from lsappinfo; none when nothing is
// frontmost or it has none.
std::optional<std::string> frontmostBundleIdentifier();

// A stand-in application, started from its bundle's executable and ended at destruction.
class StandIn {
public:
  StandIn(std::string bundle, const std::string& executable, std::string bundleIdentifier);
  pid_t pid() const { return process_.pid(); }
  const std::string& bundle() const { return bundle_; }
  // Waits until lsappinfo sees it running under its bundle identifier.
  bool waitUntilRunning();
  // Brings it to the front through the open tool and waits until it is frontmost.
  bool bringToFront();
  // Ends it and waits until it has gone.
  void quit();

private:
  std::string bundle_;
  std::string bundleIdentifier_;
  Process process_;
};

// Whether the process runs as background-only (the prohibited activation policy), as
// NSRunningApplication sees it; also true when the system lists no application for it.
bool runsBackgroundOnly(pid_t pid);

// Whether this process may post key presses (the Accessibility permission).
bool accessibilityGranted();

// Posts a press and release of keyCode with the Carbon modifiers (cmdKey, optionKey, ...).
void pressKey(std::uint32_t keyCode, std::uint32_t carbonModifiers);

// Whether the run may change the desktop's arrangement (SMOKE_CHANGE_DESKTOP=1), as the CI
// workflow allows.
bool mayChangeDesktop();

// Whether the Dock hides itself, and setting it: the Dock is restarted to read it.
bool dockHides();
void setDockHiding(bool hide);

// Toggles the Dock's hiding and returns the new work-area line once a one-shot screenfeed
// shows one other than before; none when it does not within the deadline.
std::optional<std::string> toggleDockHiding(const std::string& before);

} // namespace smoke
