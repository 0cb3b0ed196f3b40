#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#if __has_include(<libproc.h>)
#include <libproc.h>
#endif
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// MallocNanoZone=0 keeps macOS's allocator from writing "nano zone abandoned" on the standard
// error of a sanitized process, which every end-to-end test requires empty.
constexpr std::string_view passedThroughVariables[] = {
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "MallocNanoZone"};

// The sanitizers' settings pass through to every child, so that a child's report is not
// lost to a cleaned environment, and so does the allocator's that keeps them quiet.
std::vector<std::string> passedThroughEnvironment() {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    for (std::string_view name : passedThroughVariables) {
      if (text.starts_with(name) && text.substr(name.size()).starts_with('=')) {
        kept.emplace_back(text);
      }
    }
  }
  return kept;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

// Every Process makes its pipes and forks under this lock, so that no other Process's child
// inherits a pipe in the moment before it is close-on-exec (not every system has pipe2).
std::mutex spawning;

bool openPipe(int ends[2]) {
  if (pipe(ends) != 0) {
    return false;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    return WEXITSTATUS(waitStatus);
  }
  return 128 + WTERMSIG(waitStatus);
}

// Fills a pipe through its non-blocking write end until no byte more fits; returns how many
// went in. Whole pages first, then single bytes into whatever room is left.
std::size_t fillPipe(int writeEnd) {
  std::size_t filled = 0;
  const std::string filler(4096, '.');
  for (std::size_t size : {filler.size(), std::size_t{1}}) {
    ssize_t written;
    while ((written = ::write(writeEnd, filler.data(), size)) > 0) {
      filled += static_cast<std::size_t>(written);
    }
  }
  return filled;
}

std::string quoted(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) {
      text += ' ';
    }
    text += '\'' + word + '\'';
  }
  return text;
}

// Output shown in a failure message: long runs are cut so that a multi-megabyte line does
// not drown the rest.
std::string shown(const std::string& bytes) {
  constexpr std::size_t limit = 4000;
  if (bytes.size() <= limit) {
    return bytes;
  }
  return bytes.substr(0, limit) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

} // namespace

std::string desktopdPath() {
  return DESKTOPD_PATH;
}
std::string desktopctlPath() {
  return DESKTOPCTL_PATH;
}
std::string chordwatchPath() {
  return CHORDWATCH_PATH;
}
std::string screenfeedPath() {
  return SCREENFEED_PATH;
}
std::string badgestampPath() {
  return BADGESTAMP_PATH;
}

std::optional<User> otherUser() {
  if (geteuid() != 0) {
    return std::nullopt;
  }
  static const std::optional<User> found = []() -> std::optional<User> {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
      return std::nullopt;
    }
    User user{nobody->pw_uid, nobody->pw_gid};
    // The user must be able to run the binaries where this build put them.
    std::string binary = chordwatchPath();
    pid_t child = fork();
    if (child == 0) {
      bool reachable =
          setgid(user.gid) == 0 && setuid(user.uid) == 0 && access(binary.c_str(), X_OK) == 0;
      _exit(reachable ? 0 : 1);
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0) {
      return std::nullopt;
    }
    return user;
  }();
  return found;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempDir::writeFile(std::string_view name, std::string_view bytes) const {
  std::string path = file(name);
  std::ofstream stream(path, std::ios::binary);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

Process::Process(const std::string& path, const std::vector<std::string>& arguments,
                 const Options& options) {
  std::vector<std::string> argv{options.argv0.empty() ? path : options.argv0};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  command_ = quoted(argv);
  std::vector<std::string> environment = options.environment;
  for (std::string& entry : passedThroughEnvironment()) {
    environment.push_back(entry);
  }
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> environmentPointers = pointers(environment);

  std::unique_lock lock(spawning);
  const bool inputPipe = options.inputPipe && !options.inputFrom;
  int input[2] = {-1, -1};
  int output[2];
  int errors[2];
  if ((inputPipe && !openPipe(input)) || !openPipe(output) || !openPipe(errors)) {
    throw std::runtime_error("pipe failed");
  }
  if (inputPipe && options.nonBlockingInput) {
    setNonBlocking(input[0]);
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int childInput = options.inputFrom.value_or(inputPipe ? input[0] : devNull);
  if (options.lateReader) {
    setNonBlocking(output[1]);
    fillerLeft_ = fillPipe(output[1]);
  }

  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    dup2(childInput, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    if (options.inputClosed) {
      close(STDIN_FILENO);
    }
    if (options.outputClosed) {
      close(STDOUT_FILENO);
    }
    signal(SIGPIPE, SIG_DFL);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    if (options.user && (setgroups(0, nullptr) != 0 || setgid(options.user->gid) != 0 ||
                         setuid(options.user->uid) != 0)) {
      _exit(126);
    }
    execve(path.c_str(), argvPointers.data(), environmentPointers.data());
    _exit(127);
  }
  lock.unlock();
  close(devNull);
  if (inputPipe) {
    close(input[0]);
    inputFd_ = input[1];
    setNonBlocking(inputFd_);
  }
  close(output[1]);
  close(errors[1]);
  outputFd_ = output[0];
  errorFd_ = errors[0];
  setNonBlocking(outputFd_);
  setNonBlocking(errorFd_);
  if (!options.outputReadable) {
    close(outputFd_);
    outputFd_ = -1;
  }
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

// Moves bytes between the test and the child until timeout or until nothing is left open:
// pending input goes out, output and errors come in. Returns early as soon as anything
// arrived on standard output.
void Process::pump(Duration timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    pollfd fds[3];
    nfds_t count = 0;
    int inputSlot = -1;
    int outputSlot = -1;
    int errorSlot = -1;
    if (inputFd_ >= 0 && !pendingInput_.empty()) {
      inputSlot = static_cast<int>(count);
      fds[count++] = {inputFd_, POLLOUT, 0};
    }
    if (outputFd_ >= 0) {
      outputSlot = static_cast<int>(count);
      fds[count++] = {outputFd_, POLLIN, 0};
    }
    if (errorFd_ >= 0) {
      errorSlot = static_cast<int>(count);
      fds[count++] = {errorFd_, POLLIN, 0};
    }
    if (count == 0) {
      return;
    }
    auto left = std::chrono::duration_cast<Duration>(end - Clock::now()).count();
    if (poll(fds, count, static_cast<int>(std::max<long long>(left, 0))) <= 0) {
      return;
    }
    bool gotOutput = false;
    char buffer[65536];
    auto drain = [&](int& fd, std::string& into) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        fd = -1;
      }
      return false;
    };
    if (outputSlot >= 0 && fds[outputSlot].revents != 0) {
      gotOutput = drain(outputFd_, output_) || outputFd_ < 0;
      dropFiller();
    }
    if (errorSlot >= 0 && fds[errorSlot].revents != 0) {
      drain(errorFd_, errors_);
    }
    if (inputSlot >= 0 && fds[inputSlot].revents != 0) {
      ssize_t sent = ::write(inputFd_, pendingInput_.data(), pendingInput_.size());
      if (sent > 0) {
        pendingInput_.remove_prefix(static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        close(inputFd_);
        inputFd_ = -1;
      }
      if (pendingInput_.empty()) {
        return;
      }
    }
    if (gotOutput || Clock::now() >= end) {
      return;
    }
  }
}

void Process::dropFiller() {
  std::size_t dropped = std::min(fillerLeft_, output_.size());
  output_.erase(0, dropped);
  fillerLeft_ -= dropped;
}

bool Process::write(std::string_view bytes, Duration timeout) {
  if (inputFd_ < 0) {
    return false;
  }
  signal(SIGPIPE, SIG_IGN);
  pendingInput_ = bytes;
  auto end = Clock::now() + timeout;
  while (!pendingInput_.empty() && inputFd_ >= 0 && Clock::now() < end) {
    pump(std::chrono::duration_cast<Duration>(end - Clock::now()));
  }
  bool written = pendingInput_.empty();
  pendingInput_ = {};
  return written;
}

void Process::closeInput() {
  if (inputFd_ >= 0) {
    close(inputFd_);
    inputFd_ = -1;
  }
}

std::optional<std::string> Process::readLine(Duration timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    std::size_t newline = output_.find('\n');
    if (newline != std::string::npos) {
      std::string line = output_.substr(0, newline);
      output_.erase(0, newline + 1);
      linesRead_.push_back(line);
      return line;
    }
    if (!outputOpen() || Clock::now() >= end) {
      return std::nullopt;
    }
    pump(std::chrono::duration_cast<Duration>(end - Clock::now()));
  }
}

bool Process::waitForLine(std::string_view line, Duration timeout) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    std::optional<std::string> next =
        readLine(std::chrono::duration_cast<Duration>(end - Clock::now()));
    if (!next) {
      return false;
    }
    if (*next == line) {
      return true;
    }
  }
  return false;
}

bool Process::quietFor(Duration period) {
  std::size_t before = output_.size();
  auto end = Clock::now() + period;
  while (outputOpen() && Clock::now() < end) {
    pump(std::chrono::duration_cast<Duration>(end - Clock::now()));
    if (output_.size() != before) {
      return false;
    }
  }
  return output_.size() == before;
}

bool Process::holdUp() {
  if (status_) {
    return false;
  }
  kill(pid_, SIGSTOP);
  int waitStatus = 0;
  if (waitpid(pid_, &waitStatus, WUNTRACED) != pid_) {
    return false;
  }
  if (WIFSTOPPED(waitStatus)) {
    return true;
  }
  status_ = statusOf(waitStatus);
  return false;
}

void Process::letGo() {
  kill(pid_, SIGCONT);
}

std::optional<int> Process::wait(Duration timeout) {
  auto end = Clock::now() + timeout;
  while (!status_) {
    int waitStatus = 0;
    pid_t done = waitpid(pid_, &waitStatus, WNOHANG);
    if (done == pid_) {
      status_ = statusOf(waitStatus);
      break;
    }
    if (Clock::now() >= end) {
      return std::nullopt;
    }
    if (outputOpen() || errorFd_ >= 0) {
      pump(std::min<Duration>(std::chrono::duration_cast<Duration>(end - Clock::now()), 20ms));
    } else {
      // Both pipes are closed: nothing to poll, so check again shortly.
      usleep(2000);
    }
  }
  // Collect what the child wrote before it ended.
  while (outputOpen() || errorFd_ >= 0) {
    pump(100ms);
    if (Clock::now() >= end + 1s) {
      break;
    }
  }
  return status_;
}

std::string Process::unreadOutput() {
  pump(0ms);
  return output_;
}

std::string Process::errorOutput() {
  pump(0ms);
  return errors_;
}

std::string Process::transcript() const {
  std::ostringstream text;
  text << "command: " << command_ << "\n";
  for (const std::string& line : linesRead_) {
    text << "  stdout| " << shown(line) << "\n";
  }
  if (!output_.empty()) {
    text << "  unread stdout: " << shown(output_) << "\n";
  }
  if (!errors_.empty()) {
    text << "  stderr: " << shown(errors_) << "\n";
  }
  text << "  status: " << (status_ ? std::to_string(*status_) : "running") << "\n";
  return text.str();
}

std::string Result::describe() const {
  return "status " + std::to_string(status) + "\n  stdout: " + shown(out) +
         "\n  stderr: " + shown(err);
}

Result run(const std::string& path, const std::vector<std::string>& arguments,
           const Options& options) {
  Options withoutInput = options;
  withoutInput.inputPipe = false;
  Process process(path, arguments, withoutInput);
  Result result;
  std::optional<int> status = process.wait();
  result.status = status.value_or(-1);
  result.out = process.unreadOutput();
  result.err = process.errorOutput();
  return result;
}

Desktop::Desktop(std::optional<User> user) : socket_(folder_.file("desktop.sock")), user_(user) {
  if (user_) {
    chown(folder_.path().c_str(), user_->uid, user_->gid);
  }
  Options serverOptions;
  serverOptions.environment = environment();
  serverOptions.user = user_;
  server_.emplace(desktopdPath(), std::vector<std::string>{}, serverOptions);
  std::optional<std::string> ready = server_->readLine();
  if (ready != "ready") {
    ADD_FAILURE() << "desktopd did not start:\n" << server_->transcript();
  }
}

Desktop::~Desktop() {
  kill(server_->pid(), SIGTERM);
  std::optional<int> status = server_->wait();
  if (status != 0) {
    ADD_FAILURE() << "desktopd did not end well:\n" << server_->transcript();
  }
}

std::vector<std::string> Desktop::environment() const {
  return {"VIRTUAL_DESKTOP=" + socket_, "PATH=/usr/bin:/bin"};
}

Options Desktop::options() const {
  Options options;
  options.environment = environment();
  options.user = user_;
  return options;
}

Result Desktop::ctl(const std::vector<std::string>& arguments) const {
  return run(desktopctlPath(), arguments, options());
}

std::string Desktop::ctlOk(const std::vector<std::string>& arguments) const {
  Result result = ctl(arguments);
  if (result.status != 0 || !result.err.empty()) {
    ADD_FAILURE() << "desktopctl " << quoted(arguments) << ": " << result.describe();
  }
  return result.out;
}

Process Desktop::start(const std::string& path, const std::vector<std::string>& arguments) const {
  return Process(path, arguments, options());
}

// Linux tells a process's memory in /proc; macOS through proc_pid_rusage, in bytes, where the
// peak is that of its footprint.
std::optional<Memory> memoryOf(pid_t pid) {
#if __has_include(<libproc.h>)
  rusage_info_v4 usage{};
  if (proc_pid_rusage(pid, RUSAGE_INFO_V4, reinterpret_cast<rusage_info_t*>(&usage)) != 0) {
    return std::nullopt;
  }
  return Memory{static_cast<long>(usage.ri_resident_size / 1024),
                static_cast<long>(usage.ri_lifetime_max_phys_footprint / 1024)};
#else
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  int found = 0;
  for (std::string field; status >> field;) {
    if (field == "VmRSS:" && status >> memory.residentKilobytes) {
      ++found;
    } else if (field == "VmHWM:" && status >> memory.peakKilobytes) {
      ++found;
    }
  }
  return found == 2 ? std::optional(memory) : std::nullopt;
#endif
}

} // namespace harness
