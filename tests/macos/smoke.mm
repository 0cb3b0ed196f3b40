#include "smoke.h"

#include "tool_output.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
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
std::string proToolsStandInExecutable() {
  return PRO_TOOLS_STAND_IN_EXECUTABLE;
}
std::string ownerStandInBundle() {
  return OWNER_STAND_IN_BUNDLE;
}
std::string ownerStandInExecutable() {
  return OWNER_STAND_IN_EXECUTABLE;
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

Process::Process(const std::vector<std::string>& command) {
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
  // The test writes its few command lines at once; a child that stops reading must not
  // hang it.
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
  if (inputFd_ < 0) {
    return false;
  }
  return ::write(inputFd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void Process::closeInput() {
  if (inputFd_ >= 0) {
    close(inputFd_);
    inputFd_ = -1;
  }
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
  for (;;) {
    std::size_t newline = output_.find('\n');
    if (newline != std::string::npos) {
      std::string line = output_.substr(0, newline);
      output_.erase(0, newline + 1);
      linesRead_.push_back(line);
      return line;
    }
    if (outputFd_ < 0 || Clock::now() >= end) {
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

StandIn::StandIn(std::string bundle, const std::string& executable, std::string bundleIdentifier)
    : bundle_(std::move(bundle)), bundleIdentifier_(std::move(bundleIdentifier)),
      process_({executable}) {}

bool StandIn::waitUntilRunning() {
  return becomesTrue([this] {
    // find prints the ASN of each running application with that identifier, nothing otherwise.
    Result found = run({"/usr/bin/lsappinfo", "find", "bundleid=" + bundleIdentifier_});
    return found.status == 0 && found.out.find("ASN:") != std::string::npos;
  });
}

bool StandIn::bringToFront() {
  run({"/usr/bin/open", "-a", bundle_});
  return becomesTrue([this] { return frontmostBundleIdentifier() == bundleIdentifier_; });
}

void StandIn::quit() {
  kill(process_.pid(), SIGTERM);
  process_.wait();
}

bool runsBackgroundOnly(pid_t pid) {
  @autoreleasepool {
    NSRunningApplication* application =
        [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    return application == nil ||
           application.activationPolicy == NSApplicationActivationPolicyProhibited;
  }
}

bool accessibilityGranted() {
  return AXIsProcessTrusted();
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

bool dockHides() {
  return run({"/usr/bin/defaults", "read", "com.apple.dock", "autohide"}).out == "1\n";
}

void setDockHiding(bool hide) {
  run({"/usr/bin/defaults", "write", "com.apple.dock", "autohide", "-bool",
       hide ? "true" : "false"});
  run({"/usr/bin/killall", "Dock"});
}

std::optional<std::string> toggleDockHiding(const std::string& before) {
  setDockHiding(!dockHides());
  std::string after;
  const bool changed = becomesTrue([&] {
    after = run({screenfeedPath(), "--once"}).out;
    return !after.empty() && after != before + "\n";
  });
  if (!changed) {
    return std::nullopt;
  }
  after.pop_back();
  return after;
}

bool mayChangeDesktop() {
  const char* allowed = std::getenv("SMOKE_CHANGE_DESKTOP");
  return allowed != nullptr && std::string_view(allowed) == "1";
}

} // namespace smoke
