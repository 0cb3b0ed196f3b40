#include "child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto lineDeadline = std::chrono::seconds(10);

[[noreturn]] void execute(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& word : argv) {
    pointers.push_back(const_cast<char*>(word.c_str()));
  }
  pointers.push_back(nullptr);
  execv(pointers[0], pointers.data());
  _exit(127);
}

void fail(const std::string& what) {
  throw std::runtime_error(what);
}

} // namespace

Child::Child(const std::vector<std::string>& argv, Output output) {
  int input[2];
  int lines[2];
  if (pipe(input) != 0 || pipe(lines) != 0) {
    fail("pipe failed");
  }
  // Closed in the child by exec, so that each child holds only its own pipes (macOS has no
  // pipe2). The benchmark starts its children from one thread.
  for (int end : {input[0], input[1], lines[0], lines[1]}) {
    fcntl(end, F_SETFD, FD_CLOEXEC);
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output == Output::read ? lines[1] : open("/dev/null", O_WRONLY), STDOUT_FILENO);
    execute(argv);
  }
  close(input[0]);
  close(lines[1]);
  input_ = input[1];
  output_ = lines[0];
}

Child::~Child() {
  closeInput();
  close(output_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written < 0 && errno != EINTR) {
      fail("write to " + std::to_string(pid_) + " failed");
    }
    bytes.remove_prefix(written > 0 ? static_cast<std::size_t>(written) : 0);
  }
}

std::string Child::readLine() {
  Clock::time_point end = Clock::now() + lineDeadline;
  for (;;) {
    std::size_t lineEnd = buffered_.find('\n');
    if (lineEnd != std::string::npos) {
      std::string line = buffered_.substr(0, lineEnd);
      buffered_.erase(0, lineEnd + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd ready{output_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      fail("no line from " + std::to_string(pid_) + " within the deadline");
    }
    char chunk[4096];
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got == 0) {
      fail("output of " + std::to_string(pid_) + " ended");
    }
    buffered_.append(chunk, static_cast<std::size_t>(got > 0 ? got : 0));
  }
}

void Child::closeInput() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

long Child::waitForPeakKilobytes() {
  rusage usage{};
  if (wait4(pid_, nullptr, 0, &usage) != pid_) {
    fail("wait for " + std::to_string(pid_) + " failed");
  }
  pid_ = -1;
  return usage.ru_maxrss;
}

void runQuietly(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    execute(argv);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(argv[0] + " failed");
  }
}
