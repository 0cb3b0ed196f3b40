#include "desktop/desktop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// What the child of the closed-pipe test found, as its exit status.
enum Finding {
  returnedFalseQuietly = 0,
  returnedTrue,
  signalLeftPending,
  signalLeftBlocked,
  dispositionChanged,
};

// In a child process: standard output is a pipe whose reader has gone, and SIGPIPE has
// its default action, which would kill the child.
[[noreturn]] void writeToClosedPipe() {
  // What the test framework buffered goes out first, so that no flush at exit (ThreadSanitizer
  // makes one) meets the closed pipe.
  std::fflush(stdout);
  int ends[2];
  if (pipe(ends) != 0) {
    _exit(100);
  }
  close(ends[0]);
  dup2(ends[1], STDOUT_FILENO);
  signal(SIGPIPE, SIG_DFL);

  bool written = desktop::writeStandardOutput("READY\n");

  sigset_t pending;
  sigpending(&pending);
  sigset_t blocked;
  pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
  struct sigaction action = {};
  sigaction(SIGPIPE, nullptr, &action);
  if (written) {
    _exit(returnedTrue);
  }
  if (sigismember(&pending, SIGPIPE)) {
    _exit(signalLeftPending);
  }
  if (sigismember(&blocked, SIGPIPE)) {
    _exit(signalLeftBlocked);
  }
  if (action.sa_handler != SIG_DFL) {
    _exit(dispositionChanged);
  }
  _exit(returnedFalseQuietly);
}

TEST(WriteStandardOutput, ClosedPipeGivesFalseWithoutSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(writeToClosedPipe(), testing::ExitedWithCode(returnedFalseQuietly), "");
}

struct PipeCase {
  const char* name;
  // An owner built on an event loop may leave its end of the pipe non-blocking: then a full
  // pipe answers EAGAIN, which means a late reader, not a gone one.
  bool nonBlocking;
};

void PrintTo(const PipeCase& pipeCase, std::ostream* out) {
  *out << pipeCase.name;
}

class LongText : public testing::TestWithParam<PipeCase> {};

// A text larger than a pipe holds takes several writes, and a reader that takes a little at a
// time keeps the pipe full; the text must arrive whole.
TEST_P(LongText, ArrivesWhole) {
  std::string text;
  for (int index = 0; text.size() < (std::size_t{1} << 20); ++index) {
    text += "line " + std::to_string(index) + "\n";
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  if (GetParam().nonBlocking) {
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  }
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  int savedOutput = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);

  bool written = desktop::writeStandardOutput(text);

  dup2(savedOutput, STDOUT_FILENO);
  close(savedOutput);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, LongText, testing::Values(PipeCase{"Blocking", false}, PipeCase{"NonBlocking", true}),
    [](const testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

} // namespace
