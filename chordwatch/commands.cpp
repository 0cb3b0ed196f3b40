// The command channel: a reading thread matches each line of standard input against the
// command words and hands the commands to the main thread, which carries them out in order.

#include "agent.h"

#include <cerrno>
#include <deque>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr std::size_t readChunkBytes = 4096;

// Commands read and not yet carried out, oldest first. The reading thread never waits for the
// main thread, however far behind it falls: a waiting command costs a byte, which is a small
// part of the line it came from, and a line that is no command costs nothing.
std::mutex waitingLock;
std::deque<Command> waitingCommands;
// Whether a task that carries out waiting commands is on the main queue. There is at most one,
// so that the commands run in the order read.
bool carrierPosted = false;

void postCarrier(std::uint32_t keyCode, std::uint32_t modifiers);

// On the main thread: carries out the oldest waiting command. While more wait, it is posted
// again first, so that other events still run between two commands.
void carryOutNextCommand(std::uint32_t keyCode, std::uint32_t modifiers) {
  Command command = Command::none;
  {
    std::lock_guard lock(waitingLock);
    command = waitingCommands.front();
    waitingCommands.pop_front();
    carrierPosted = !waitingCommands.empty();
    if (carrierPosted) {
      postCarrier(keyCode, modifiers);
    }
  }
  handleCommand(command, keyCode, modifiers);
}

void postCarrier(std::uint32_t keyCode, std::uint32_t modifiers) {
  desktop::postToMainQueue([keyCode, modifiers] { carryOutNextCommand(keyCode, modifiers); });
}

void handOver(std::string_view line, std::uint32_t keyCode, std::uint32_t modifiers) {
  Command command = commandIn(line);
  if (command == Command::none) {
    // Not a command: dropped without a word.
    return;
  }
  std::lock_guard lock(waitingLock);
  waitingCommands.push_back(command);
  if (!carrierPosted) {
    carrierPosted = true;
    postCarrier(keyCode, modifiers);
  }
}

// Reads what standard input holds, retrying interruptions. An owner's runtime may hand us a
// non-blocking pipe, where an empty one answers EAGAIN: that is no end, so we wait for input
// and read on. The descriptor's flags stay as they are, since the owner may share that open
// file. Returns what read returned last: bytes, 0 at the end, or -1 on a failure.
ssize_t readInput(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return got;
    }
    if (errno != EINTR) {
      // Whatever poll reports, input, the end or an error, the next read finds out.
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      poll(&ready, 1, -1);
    }
  }
}

} // namespace

void readCommands(std::uint32_t keyCode, std::uint32_t modifiers) {
  std::string pending;
  char chunk[readChunkBytes];
  ssize_t got = 0;
  while ((got = readInput(chunk, sizeof chunk)) > 0) {
    for (const std::string& line : splitLines(pending, {chunk, static_cast<std::size_t>(got)})) {
      handOver(line, keyCode, modifiers);
    }
  }
  if (got == 0 && !pending.empty()) {
    // The last line had no line feed.
    handOver(pending, keyCode, modifiers);
  }
  // End of input or a failed read: the end comes at once, whatever commands still wait.
  // Ended without clean-up, so that nothing is torn down under a command that the main
  // thread may be carrying out.
  desktop::endProcess(0);
}

void handleCommand(Command command, std::uint32_t keyCode, std::uint32_t modifiers) {
  switch (command) {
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
    return;
  }
}
