#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace child {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long wait() goes on collecting output once the child has ended.
constexpr Duration collectAfterEnd = 1s;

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

Duration leftUntil(Clock::time_point end) {
  return std::max(Duration(0), std::chrono::duration_cast<Duration>(end - Clock::now()));
}

} // namespace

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

std::string shown(const std::string& bytes) {
  constexpr std::size_t limit = 4000;
  if (bytes.size() <= limit) {
    return bytes;
  }
  return bytes.substr(0, limit) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

Process::Process(const std::string& path, const std::vector<std::string>& arguments,
                 const Options& options) {
  std::vector<std::string> argv{options.argv0.empty() ? path : options.argv0};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  command_ = quoted(argv);
  std::vector<std::string> environment = options.environment;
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
  if (options.nonBlockingOutput || options.lateReader) {
    setNonBlocking(output[1]);
  }
  if (options.lateReader) {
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
    closeOutput();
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
    if (poll(fds, count, static_cast<int>(leftUntil(end).count())) <= 0) {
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
    pump(leftUntil(end));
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

std::optional<std::string> Process::readLine(Duration timeout) {
  auto end = Clock::now() + timeout;
  for (bool mayRead = true;; mayRead = Clock::now() < end) {
    std::size_t newline = output_.find('\n');
    if (newline != std::string::npos) {
      std::string line = output_.substr(0, newline);
      output_.erase(0, newline + 1);
      linesRead_.push_back(line);
      return line;
    }
    if (!outputOpen() || !mayRead) {
      return std::nullopt;
    }
    pump(leftUntil(end));
  }
}

bool Process::waitForLine(std::string_view line, Duration timeout) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    std::optional<std::string> next = readLine(leftUntil(end));
    if (!next) {
      return false;
    }
    if (*next == line) {
      return true;
    }
  }
  return false;
}

// Output that came before the period and was not read yet, in the pipe or taken in with a line
// read earlier, breaks the quiet as much as output that comes during it.
bool Process::quietFor(Duration period) {
  auto end = Clock::now() + period;
  while (output_.empty() && outputOpen()) {
    // Takes at once what already waits in the pipe.
    pump(leftUntil(end));
    if (Clock::now() >= end) {
      break;
    }
  }
  return output_.empty();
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
  // Both pipes closed, nothing is left to poll: the end is looked for again after a pause that
  // starts short, since pipes close as a child ends, a moment before it can be reaped.
  std::chrono::microseconds pause(50);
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
      pump(std::min(leftUntil(end), Duration(20)));
    } else {
      usleep(static_cast<useconds_t>(pause.count()));
      pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
  }
  const auto collected = Clock::now() + collectAfterEnd;
  while ((outputOpen() || errorFd_ >= 0) && Clock::now() < collected) {
    pump(leftUntil(collected));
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

} // namespace child
