#include "desktop/desktop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Standard output is a pipe, non-blocking as the case says, while write runs; a reader that
// takes a little at a time keeps the pipe full. Returns what the reader received.
std::string captureThroughPipe(const PipeCase& pipeCase, const std::function<void()>& write) {
  int ends[2];
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  if (pipeCase.nonBlocking) {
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

  write();

  dup2(savedOutput, STDOUT_FILENO);
  close(savedOutput);
  reader.join();
  close(ends[0]);
  return received;
}

class Pipe : public testing::TestWithParam<PipeCase> {};

// A text larger than a pipe holds takes several writes; it must arrive whole.
TEST_P(Pipe, LongTextArrivesWhole) {
  std::string text;
  for (int index = 0; text.size() < (std::size_t{1} << 20); ++index) {
    text += "line " + std::to_string(index) + "\n";
  }
  bool written = false;
  std::string received =
      captureThroughPipe(GetParam(), [&] { written = desktop::writeStandardOutput(text); });
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

// Lines from several threads, each longer than a pipe holds, so that each takes several
// writes: every line arrives in one piece, none cut into by another thread's.
TEST_P(Pipe, LinesOfSeveralThreadsStayApart) {
  constexpr int threads = 4;
  constexpr int linesEach = 8;
  constexpr std::size_t lineLength = 256 * 1024;
  std::string received = captureThroughPipe(GetParam(), [&] {
    std::vector<std::thread> writers;
    for (int writer = 0; writer < threads; ++writer) {
      writers.emplace_back([writer] {
        const std::string line = std::string(lineLength, static_cast<char>('a' + writer)) + "\n";
        for (int index = 0; index < linesEach; ++index) {
          desktop::writeStandardOutput(line);
        }
      });
    }
    for (std::thread& writer : writers) {
      writer.join();
    }
  });

  std::map<char, int> linesOf;
  std::size_t lineStart = 0;
  for (std::size_t end; (end = received.find('\n', lineStart)) != std::string::npos;
       lineStart = end + 1) {
    const std::string_view line(received.data() + lineStart, end - lineStart);
    const bool oneWriter =
        line.size() == lineLength && line.find_first_not_of(line.front()) == std::string_view::npos;
    ASSERT_TRUE(oneWriter) << "the line at byte " << lineStart
                           << " is cut into: " << line.substr(0, 40) << "...";
    ++linesOf[line.front()];
  }
  EXPECT_EQ(lineStart, received.size()) << "a last line without its newline";
  for (int writer = 0; writer < threads; ++writer) {
    EXPECT_EQ(linesOf[static_cast<char>('a' + writer)], linesEach) << "writer " << writer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, Pipe, testing::Values(PipeCase{"Blocking", false}, PipeCase{"NonBlocking", true}),
    [](const testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

} // namespace
