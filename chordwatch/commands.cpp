// The command channel: a reading thread hands each line of standard input to the main
// thread, where it is matched against the command words and carried out.

#include "agent.h"
#include "command_lines.h"

#include <cerrno>
#include <semaphore>
#include <unistd.h>

namespace {

constexpr std::size_t readChunkBytes = 4096;

// Far more lines than an owner ever has in flight. Only a flood of lines faster than the
// main thread carries them out fills these, and then the reading thread waits for room
// rather than letting the main queue grow without bound.
constexpr std::ptrdiff_t maxWaitingLines = 1024;
std::counting_semaphore<maxWaitingLines> roomForLines{maxWaitingLines};

void handOver(std::string line, std::uint32_t keyCode, std::uint32_t modifiers) {
  roomForLines.acquire();
  desktop::postToMainQueue([line = std::move(line), keyCode, modifiers] {
    handleCommand(line, keyCode, modifiers);
    roomForLines.release();
  });
}

} // namespace

void readCommands(std::uint32_t keyCode, std::uint32_t modifiers) {
  std::string pending;
  char chunk[readChunkBytes];
  for (;;) {
    ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got > 0) {
      for (std::string& line : splitLines(pending, {chunk, static_cast<std::size_t>(got)})) {
        handOver(std::move(line), keyCode, modifiers);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got == 0 && !pending.empty()) {
      // The last line had no line feed.
      handOver(std::move(pending), keyCode, modifiers);
    }
    // End of input or a failed read. Ended without clean-up, so that nothing is torn down
    // under a command that the main thread may be carrying out.
    desktop::endProcess(0);
  }
}

void handleCommand(const std::string& line, std::uint32_t keyCode, std::uint32_t modifiers) {
  switch (commandIn(line)) {
  case Command::activateOwner:
    activateOwner();
    return;
  case Command::returnToProTools:
    returnToProTools();
    return;
  case Command::pause:
    paused = true;
    updateHotKey(keyCode, modifiers);
    return;
  case Command::resume:
    paused = false;
    updateHotKey(keyCode, modifiers);
    return;
  case Command::quit:
    desktop::endProcess(0);
  case Command::none:
    // Not a command: dropped without a word.
    return;
  }
}
