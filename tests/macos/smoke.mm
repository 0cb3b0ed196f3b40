#include "smoke.h"

#include "report.h"
#include "tool_output.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#import <ImageIO/ImageIO.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace smoke {

namespace {

using Clock = std::chrono::steady_clock;

int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// A pipe whose ends are closed in every child but the one they are handed to.
void makePipe(int ends[2]) {
  if (pipe(ends) != 0) {
    throw std::runtime_error("pipe failed");
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

Duration leftUntil(Clock::time_point end) {
  return std::max(Duration(0), std::chrono::duration_cast<Duration>(end - Clock::now()));
}

} // namespace

std::string chordwatchPath() {
  return CHORDWATCH_PATH;
}
std::string screenfeedPath() {
  return SCREENFEED_PATH;
}
std::string badgestampPath() {
  return BADGESTAMP_PATH;
}
std::string proToolsStandInBundle() {
  return PRO_TOOLS_STAND_IN_BUNDLE;
}
std::string ownerStandInBundle() {
  return OWNER_STAND_IN_BUNDLE;
}
std::string bundledChordwatchPath() {
  return BUNDLED_CHORDWATCH_PATH;
}
std::string screenNoticesPath() {
  return SCREEN_NOTICES_PATH;
}

std::string Result::describe() const {
  return "status " + std::to_string(status) + "\n  stdout: " + out + "\n  stderr: " + err;
}

Result run(const std::vector<std::string>& command, Duration timeout) {
  Process process(command);
  process.closeInput();
  Result result;
  result.status = process.wait(timeout).value_or(-1);
  result.out = process.unreadOutput();
  result.err = process.errorOutput();
  return result;
}

Process::Process(const std::vector<std::string>& command, ChildOutput childOutput) {
  for (const std::string& word : command) {
    command_ += (command_.empty() ? "'" : " '") + word + "'";
  }
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  int input[2];
  int output[2];
  int errors[2];
  makePipe(input);
  makePipe(output);
  makePipe(errors);
  if (childOutput == ChildOutput::nonBlocking) {
    fcntl(output[1], F_SETFL, O_NONBLOCK);
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  close(errors[1]);
  inputFd_ = input[1];
  outputFd_ = output[0];
  errorFd_ = errors[0];
  // A child that stops reading must not hang the test: writes wait for room up to the deadline.
  fcntl(inputFd_, F_SETFL, O_NONBLOCK);
  fcntl(outputFd_, F_SETFL, O_NONBLOCK);
  fcntl(errorFd_, F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
  if (!status_) {
    kill(pid_, SIGKILL);
    int waitStatus = 0;
    waitpid(pid_, &waitStatus, 0);
  }
  for (int fd : {inputFd_, outputFd_, errorFd_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

bool Process::write(std::string_view bytes) {
  const auto end = Clock::now() + deadline;
  while (inputFd_ >= 0 && !bytes.empty()) {
    const ssize_t written = ::write(inputFd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if ((errno != EAGAIN && errno != EINTR) || Clock::now() >= end) {
      return false;
    }
    pollfd room{inputFd_, POLLOUT, 0};
    poll(&room, 1, static_cast<int>(leftUntil(end).count()));
  }
  return bytes.empty();
}

void Process::closeInput() {
  if (inputFd_ >= 0) {
    close(inputFd_);
    inputFd_ = -1;
  }
}

void Process::closeOutput() {
  if (outputFd_ >= 0) {
    close(outputFd_);
    outputFd_ = -1;
  }
}

std::size_t Process::bytesWaitingInPipe() const {
  int waiting = 0;
  return outputFd_ >= 0 && ioctl(outputFd_, FIONREAD, &waiting) == 0
             ? static_cast<std::size_t>(waiting)
             : 0;
}

void Process::pump(Duration timeout) {
  pollfd fds[2];
  nfds_t count = 0;
  for (int fd : {outputFd_, errorFd_}) {
    if (fd >= 0) {
      fds[count++] = {fd, POLLIN, 0};
    }
  }
  if (count == 0 || poll(fds, count, static_cast<int>(timeout.count())) <= 0) {
    return;
  }
  for (auto [fd, into] : {std::pair{&outputFd_, &output_}, std::pair{&errorFd_, &errors_}}) {
    if (*fd < 0) {
      continue;
    }
    char buffer[65536];
    ssize_t got = read(*fd, buffer, sizeof buffer);
    if (got > 0) {
      into->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EAGAIN) {
      close(*fd);
      *fd = -1;
    }
  }
}

std::optional<std::string> Process::readLine(Duration timeout) {
  const auto end = Clock::now() + timeout;
  // What has arrived is read at least once, also with no time to wait.
  for (bool mayRead = true;; mayRead = Clock::now() < end) {
    std::size_t newline = output_.find('\n');
    if (newline != std::string::npos) {
      std::string line = output_.substr(0, newline);
      output_.erase(0, newline + 1);
      linesRead_.push_back(line);
      return line;
    }
    if (outputFd_ < 0 || !mayRead) {
      return std::nullopt;
    }
    pump(leftUntil(end));
  }
}

bool Process::quietFor(Duration period) {
  const std::size_t before = output_.size();
  const auto end = Clock::now() + period;
  while (outputFd_ >= 0 && Clock::now() < end && output_.size() == before) {
    pump(leftUntil(end));
  }
  return output_.size() == before;
}

std::optional<int> Process::wait(Duration timeout) {
  const auto end = Clock::now() + timeout;
  while (!status_) {
    int waitStatus = 0;
    if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
      status_ = statusOf(waitStatus);
      break;
    }
    if (Clock::now() >= end) {
      return std::nullopt;
    }
    pump(std::min(leftUntil(end), Duration(10)));
  }
  // What the child wrote before it ended; a grandchild holding the pipes does not hold this up.
  const auto collected = Clock::now() + 1s;
  while ((outputFd_ >= 0 || errorFd_ >= 0) && Clock::now() < collected) {
    pump(Duration(50));
  }
  return status_;
}

std::string Process::unreadOutput() {
  pump(Duration(0));
  return output_;
}

std::string Process::errorOutput() {
  pump(Duration(0));
  return errors_;
}

std::string Process::transcript() const {
  std::ostringstream text;
  text << "command: " << command_ << "\n";
  for (const std::string& line : linesRead_) {
    text << "  stdout| " << line << "\n";
  }
  if (!output_.empty()) {
    text << "  unread stdout: " << output_ << "\n";
  }
  if (!errors_.empty()) {
    text << "  stderr: " << errors_ << "\n";
  }
  text << "  status: " << (status_ ? std::to_string(*status_) : "running") << "\n";
  return text.str();
}

bool becomesTrue(const std::function<bool()>& condition, Duration timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= end) {
      return false;
    }
    // The system announces none of these changes to a test: it is asked again shortly.
    std::this_thread::sleep_for(Duration(50));
  }
  return true;
}

std::optional<std::string> frontmostBundleIdentifier() {
  Result result = run(
      {"/bin/sh", "-c", "/usr/bin/lsappinfo info -only bundleid \"$(/usr/bin/lsappinfo front)\""});
  return bundleIdentifier(result.out);
}

namespace {

// Whether lsappinfo lists a running application with this bundle identifier.
bool listedRunning(const std::string& bundleIdentifier) {
  // find prints the ASN of each running application with that identifier, nothing otherwise.
  Result found = run({"/usr/bin/lsappinfo", "find", "bundleid=" + bundleIdentifier});
  return found.status == 0 && found.out.find("ASN:") != std::string::npos;
}

bool processGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// What the completion handler answers; shared with it, since it may come after the wait. The
// handler runs on a concurrent queue: the mutex keeps its answer and the wait's end apart.
struct Launch {
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  std::mutex mutex;
  pid_t pid = -1;
  std::string failure;
  // Set when the wait has ended without an answer: a stand-in that starts later is ended then.
  bool abandoned = false;
};

} // namespace

StandIn::StandIn(std::string bundle, std::string bundleIdentifier)
    : bundle_(std::move(bundle)), bundleIdentifier_(std::move(bundleIdentifier)) {
  std::string eventsPattern = (std::filesystem::temp_directory_path() / "stand-in-XXXXXX").string();
  const int eventsFd = mkstemp(eventsPattern.data());
  if (eventsFd >= 0) {
    close(eventsFd);
    eventsFile_ = eventsPattern;
  }
  auto launch = std::make_shared<Launch>();
  @autoreleasepool {
    NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
    configuration.createsNewApplicationInstance = YES;
    configuration.activates = NO;
    configuration.addsToRecentItems = NO;
    configuration.promptsUserIfNeeded = NO;
    configuration.environment =
        @{@"STAND_IN_EVENTS" : [NSString stringWithUTF8String:eventsFile_.c_str()]};
    NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:bundle_.c_str()]
                            isDirectory:YES];
    [[NSWorkspace sharedWorkspace]
        openApplicationAtURL:url
               configuration:configuration
           completionHandler:^(NSRunningApplication* application, NSError* error) {
             std::lock_guard lock(launch->mutex);
             if (application != nil && launch->abandoned) {
               kill(application.processIdentifier, SIGTERM);
             } else if (application != nil) {
               launch->pid = application.processIdentifier;
             } else {
               launch->failure =
                   error != nil ? error.description.UTF8String : "no application and no error";
             }
             dispatch_semaphore_signal(launch->done);
           }];
  }
  const auto waitNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline);
  const bool answered =
      dispatch_semaphore_wait(launch->done,
                              dispatch_time(DISPATCH_TIME_NOW, waitNanoseconds.count())) == 0;
  std::lock_guard lock(launch->mutex);
  if (!answered) {
    // An answer that came after the wait is this stand-in's all the same, and so ended below.
    launch->abandoned = launch->pid <= 0;
    pid_ = launch->pid;
    launchFailure_ = "LaunchServices did not answer within the deadline";
    return;
  }
  pid_ = launch->pid;
  launchFailure_ = launch->failure;
  if (pid_ > 0 && !becomesTrue([this] { return listedRunning(bundleIdentifier_); })) {
    launchFailure_ =
        "started as " + std::to_string(pid_) + ", but lsappinfo does not list " + bundleIdentifier_;
  }
}

StandIn::~StandIn() {
  if (pid_ > 0 && !processGone(pid_)) {
    quit();
  }
  if (!eventsFile_.empty()) {
    unlink(eventsFile_.c_str());
  }
}

bool StandIn::bringToFront() {
  run({"/usr/bin/open", "-a", bundle_});
  return becomesTrue([this] { return frontmostBundleIdentifier() == bundleIdentifier_; });
}

std::string StandIn::events() const {
  std::ifstream file(eventsFile_);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool StandIn::quit() {
  // Not a child of this process: launchd reaps it, and it is gone once kill finds no process.
  kill(pid_, SIGTERM);
  if (becomesTrue([this] { return processGone(pid_); })) {
    return true;
  }
  kill(pid_, SIGKILL);
  becomesTrue([this] { return processGone(pid_); });
  return false;
}

std::string activationPolicyOf(pid_t pid) {
  @autoreleasepool {
    NSRunningApplication* application =
        [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (application == nil) {
      return "no application listed";
    }
    switch (application.activationPolicy) {
    case NSApplicationActivationPolicyRegular:
      return "regular";
    case NSApplicationActivationPolicyAccessory:
      return "accessory";
    case NSApplicationActivationPolicyProhibited:
      return "prohibited";
    }
    return "policy " + std::to_string(static_cast<long>(application.activationPolicy));
  }
}

std::optional<std::string> imageIOType(const std::string& path) {
  @autoreleasepool {
    NSURL* file = [NSURL fileURLWithPath:[NSString stringWithUTF8String:path.c_str()]];
    CGImageSourceRef source = CGImageSourceCreateWithURL((__bridge CFURLRef)file, nullptr);
    if (source == nullptr) {
      return std::nullopt;
    }
    NSString* type = (__bridge NSString*)CGImageSourceGetType(source);
    std::optional<std::string> named;
    if (type != nil) {
      named = type.UTF8String;
    }
    CFRelease(source);
    return named;
  }
}

bool eventPostingAllowed() {
  return CGPreflightPostEventAccess();
}

void pressKey(std::uint32_t keyCode, std::uint32_t carbonModifiers) {
  // Carbon's modifier masks and the matching event flags.
  constexpr std::pair<std::uint32_t, CGEventFlags> flags[] = {
      {0x100, kCGEventFlagMaskCommand},
      {0x200, kCGEventFlagMaskShift},
      {0x800, kCGEventFlagMaskAlternate},
      {0x1000, kCGEventFlagMaskControl},
  };
  CGEventFlags eventFlags = 0;
  for (const auto& [carbon, flag] : flags) {
    if ((carbonModifiers & carbon) != 0) {
      eventFlags |= flag;
    }
  }
  for (bool down : {true, false}) {
    CGEventRef event = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(keyCode), down);
    CGEventSetFlags(event, eventFlags);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
  }
}

Result pressKeyThroughSystemEvents(std::uint32_t keyCode, std::uint32_t carbonModifiers) {
  return run({"/usr/bin/osascript", "-e", systemEventsKeyPress(keyCode, carbonModifiers)});
}

namespace {

constexpr std::string_view dockDomain = "com.apple.dock";
constexpr std::string_view hidingKey = "autohide";
// A restarting Dock can take some seconds to show itself again.
constexpr Duration settleDeadline = 20s;
// How long a layout is read unchanged before it counts as settled.
constexpr Duration settleQuiet = 1s;

void restartDock() {
  run({"/usr/bin/killall", "Dock"});
}

std::string layoutNow() {
  std::string line = run({screenfeedPath(), "--once"}).out;
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  return line;
}

} // namespace

DockHiding::DockHiding() {
  Result type =
      run({"/usr/bin/defaults", "read-type", std::string(dockDomain), std::string(hidingKey)});
  if (type.status != 0) {
    // Absent: the Dock does not hide.
    return;
  }
  Result value =
      run({"/usr/bin/defaults", "read", std::string(dockDomain), std::string(hidingKey)});
  writtenBefore_ = defaultsWriteValue(type.out, value.out);
  restorable_ = writtenBefore_.has_value();
  hiddenBefore_ = value.out == "1\n";
}

void DockHiding::toggle() {
  run({"/usr/bin/defaults", "write", std::string(dockDomain), std::string(hidingKey), "-bool",
       hiddenBefore_ ? "false" : "true"});
  restartDock();
}

void DockHiding::restore() {
  std::vector<std::string> command{"/usr/bin/defaults", writtenBefore_ ? "write" : "delete",
                                   std::string(dockDomain), std::string(hidingKey)};
  if (writtenBefore_) {
    command.insert(command.end(), writtenBefore_->begin(), writtenBefore_->end());
  }
  run(command);
  restartDock();
}

LayoutChange toggleDockAndWatch(DockHiding& dock, const std::string& before, Process& feed) {
  const auto start = Clock::now();
  const auto since = [start] { return std::chrono::duration_cast<Duration>(Clock::now() - start); };
  LayoutChange change;
  const auto collectWritten = [&] {
    while (std::optional<std::string> line = feed.readLine(Duration(0))) {
      change.written.push_back({since(), *line});
    }
  };
  dock.toggle();
  std::vector<LayoutReading> readings;
  becomesTrue(
      [&] {
        collectWritten();
        readings.push_back({since(), layoutNow()});
        change.settled = settledLayout(readings, before, settleQuiet);
        return change.settled.has_value();
      },
      settleDeadline);
  collectWritten();
  return change;
}

bool layoutReturnsTo(const std::string& layout) {
  return becomesTrue([&] { return layoutNow() == layout; }, settleDeadline);
}

void report(std::string_view what, std::string_view answer) {
  const std::string row = reportRow(what, answer);
  const int file = open(SMOKE_REPORT, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // One write on a file opened to append: rows of tests run at once never interleave.
  const bool written =
      file >= 0 && ::write(file, row.data(), row.size()) == static_cast<ssize_t>(row.size());
  if (file >= 0) {
    close(file);
  }
  if (!written) {
    ADD_FAILURE() << "the row " << row << " could not be added to " << SMOKE_REPORT;
  }
}

bool mayChangeDesktop() {
  const char* allowed = std::getenv("SMOKE_CHANGE_DESKTOP");
  return allowed != nullptr && std::string_view(allowed) == "1";
}

} // namespace smoke
