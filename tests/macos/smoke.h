#pragma once

// Support for the smoke suite on a real Mac: the programs started with pipes, the stand-in
// applications opened through LaunchServices, the Mac's own tools run to their end, the
// frontmost application as lsappinfo names it, the Dock's hiding, and the report. Every wait
// has a deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "child_process.h"
#include "settling.h"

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
std::string ownerStandInBundle();
// The owner stand-in's executable inside its bundle.
std::string ownerStandInExecutable();
// chordwatch inside an application bundle of its own, as an owner may carry it.
std::string bundledChordwatchPath();
// A program that writes "changed" for each screen-parameters notification AppKit posts to a
// background-only process under [NSApp run], as screenfeed runs.
std::string screenNoticesPath();

// What a finished command printed and its status.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string describe() const;
};

// Runs a command to its end, standard input from /dev/null; killed after timeout.
Result run(const std::vector<std::string>& command, Duration timeout = deadline);

// How the child's end of its standard output pipe is set: as a plain pipe; non-blocking, as an
// owner built on an event loop may leave it; or non-blocking and full at start, as when that
// owner has not read yet, so that the child's first line waits for room (the filler never shows
// as output).
enum class ChildOutput { blocking, nonBlocking, fullAtStart };

// A running child with pipes on its standard streams and this process's whole environment, with
// extraEnvironment (NAME=VALUE each) added (child_process.h), with the smoke suite's deadlines;
// killed and reaped at destruction if it still runs.
class Process : public child::Process {
public:
  explicit Process(const std::vector<std::string>& command,
                   ChildOutput childOutput = ChildOutput::blocking,
                   const std::vector<std::string>& extraEnvironment = {});

  // Writes all of bytes, waiting for room; false when the child's input is closed already,
  // the write failed, or the child did not take them within the deadline.
  bool write(std::string_view bytes) { return child::Process::write(bytes, deadline); }
  std::optional<std::string> readLine(Duration timeout = deadline) {
    return child::Process::readLine(timeout);
  }
  bool quietFor(Duration period = quietPeriod) { return child::Process::quietFor(period); }
  std::optional<int> wait(Duration timeout = deadline) { return child::Process::wait(timeout); }
};

// Checks until the condition holds; false when it did not within timeout.
bool becomesTrue(const std::function<bool()>& condition, Duration timeout = deadline);

// The frontmost application's bundle identifier, from lsappinfo; none when nothing is
// frontmost or it has none.
std::optional<std::string> frontmostBundleIdentifier();

// The frontmost application's process id, from lsappinfo; none when nothing is frontmost.
std::optional<std::int32_t> frontmostProcessIdentifier();

// Turns this process's main run loop until a timer scheduled on it first has fired, so that
// NSRunningApplication takes in the system's news of running applications: a run loop without
// a source would return at once, having done nothing. False when the timer did not fire within
// a second, or when not called on the main thread, where the tests run.
bool turnMainRunLoop();

// A running application as NSRunningApplication describes it, after a turn of the main run loop.
struct Instance {
  std::int32_t pid = 0;
  std::optional<std::string> bundlePath;
  // Whether it has a launch date (only one that LaunchServices launched has), and whether its
  // executable is its bundle's own: what the agent weighs before opening the owner's bundle.
  bool launchedByLaunchServices = false;
  bool runsBundleExecutable = false;
};

// The running applications with that bundle identifier, in the system's order.
std::vector<Instance> runningInstances(const std::string& bundleIdentifier);

// A stand-in application: a new instance of its bundle opened through LaunchServices in the
// background, as the Finder or open -n -g would, so that it can come to the front (from
// macOS 14 an instance started by exec cannot). Ended at destruction.
class StandIn {
public:
  StandIn(std::string bundle, std::string bundleIdentifier);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // -1 when it did not start.
  pid_t pid() const { return pid_; }
  // Empty once it runs and lsappinfo sees it under its bundle identifier; else what the
  // system answered.
  const std::string& launchFailure() const { return launchFailure_; }
  // Brings it to the front through the open tool and waits until it is frontmost.
  bool bringToFront();
  // The lines it has recorded so far, one for each reopen event ("reopen") and each time it
  // became active ("active").
  std::string events() const;
  // Ends it with SIGTERM and waits until the process is gone; false when it is still there
  // after the deadline, and then killed.
  bool quit();

private:
  std::string bundle_;
  std::string bundleIdentifier_;
  pid_t pid_ = -1;
  std::string launchFailure_;
  // Where it records its events, handed to it in its environment.
  std::string eventsFile_;
};

// The owner stand-in started by exec from a bundle, not through LaunchServices, as an owner in
// development is (electron ., cargo tauri dev), recording its events as StandIn does; ended at
// destruction.
class ExecutedStandIn {
public:
  explicit ExecutedStandIn(const std::string& executable);
  ~ExecutedStandIn();
  ExecutedStandIn(const ExecutedStandIn&) = delete;
  ExecutedStandIn& operator=(const ExecutedStandIn&) = delete;

  pid_t pid() const { return process_->pid(); }
  // As StandIn's.
  std::string events() const;

private:
  std::string eventsFile_;
  std::unique_ptr<Process> process_;
};

// A copy of a bundle in folder, signature and all; empty when it could not be made.
std::string copyBundle(const std::string& bundle, const std::string& folder);

// The process's activation policy as NSRunningApplication sees it after a turn of the main run
// loop: "prohibited" (background only), "accessory", "regular", "no application listed", or "not
// refreshed" when the loop did not turn.
std::string activationPolicyOf(pid_t pid);

// The type that ImageIO reads a file as (a uniform type identifier); none when it knows none.
std::optional<std::string> imageIOType(const std::string& path);

// A colour, each channel 0 to 255.
struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// Writes a PNG file of side by side pixels of noise, which no format compresses much, so that a
// file cut short loses image data and not only its header; empty when written, else why not.
std::string writeNoisyPng(const std::string& path, int side);

// Writes a HEIF file of square images, side pixels wide, one of each colour in order, that names
// the image at primary its primary image; empty when written, else why not.
std::string writeHeif(const std::string& path, const std::vector<Colour>& colours,
                      std::size_t primary, int side);

// The index of the primary image that ImageIO reads in a file; none when it reads no image.
std::optional<std::size_t> primaryImageIndex(const std::string& path);

// The colour at the centre of the largest image that ImageIO reads in an image file's bytes (an
// icns among them); none when it reads none.
std::optional<Colour> centreColour(const std::string& imageBytes);

// Whether this process may post key presses (CGPreflightPostEventAccess).
bool eventPostingAllowed();

// Posts a press and release of keyCode with the Carbon modifiers (cmdKey, optionKey, ...), with
// the flags a real press of that key carries (keyPressFlags, tool_output.h).
void pressKey(std::uint32_t keyCode, std::uint32_t carbonModifiers);

// Has System Events press keyCode with the Carbon modifiers (osascript), the other road for a
// synthetic press; its result tells whether the system let osascript do it.
Result pressKeyThroughSystemEvents(std::uint32_t keyCode, std::uint32_t carbonModifiers);

// Whether the run may change the desktop's arrangement (SMOKE_CHANGE_DESKTOP=1), as the CI
// workflow allows.
bool mayChangeDesktop();

// The Dock's hiding, changed by a test and put back as it was found, the key's absence
// included; the Dock restarts to read the setting each time.
class DockHiding {
public:
  // Reads the setting as it is now.
  DockHiding();
  // False when its type is one that defaults cannot write back from one word.
  bool restorable() const { return restorable_; }
  // Writes the opposite of the hiding found and restarts the Dock.
  void toggle();
  // Writes back the setting found, or deletes the key that was absent, and restarts the Dock.
  void restore();

private:
  bool hiddenBefore_ = false;
  bool restorable_ = true;
  // The arguments after the key that write the setting back; none when it was absent.
  std::optional<std::vector<std::string>> writtenBefore_;
};

// The layout a change of the Dock settled on, by one-shot screenfeed runs, and what a running
// screenfeed wrote meanwhile; the times count from the call.
struct LayoutChange {
  std::optional<LayoutReading> settled;
  std::vector<LayoutReading> written;
};

// Toggles the Dock's hiding, reads the layout until it settles on one other than before (a
// quiet second, within 20 s) and collects the running feed's lines as they arrive.
LayoutChange toggleDockAndWatch(DockHiding& dock, const std::string& before, Process& feed);

// Waits until a one-shot screenfeed shows the layout again; false when it does not in 20 s.
bool layoutReturnsTo(const std::string& layout);

// Adds a row to the run's report (SMOKE_REPORT, in the build folder), at once and whole.
void report(std::string_view what, std::string_view answer);

} // namespace smoke
