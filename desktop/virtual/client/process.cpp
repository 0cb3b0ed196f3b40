// Background work, the process activity, ending the process and standard output, on POSIX.

#include "desktop/desktop.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

bool isPending(int signal) {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// Takes SIGPIPE when it is pending, blocked in this thread; sigwait then returns at once.
void consumePending(const sigset_t& signals) {
  int taken = 0;
  if (isPending(SIGPIPE)) {
    sigwait(&signals, &taken);
  }
}

// Writes all of bytes, retrying short writes and interruptions, and waiting for room when a
// non-blocking pipe is full: a late reader is not a gone one. False on any other failure.
bool writeWaitingForRoom(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    // A write that takes no byte of a non-empty buffer would take none the next time either.
    if (written == 0) {
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Whatever poll reports, room or an error, the next write finds out.
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, -1);
      continue;
    }
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

} // namespace

namespace desktop {

// A thread of its own per work item: the programs submit one long-running reader each.
void submitToGlobalQueue(QualityOfService, Task work) {
  std::thread(std::move(work)).detach();
}

// Nothing on the virtual desktop naps or coalesces timers: no activity to hold.
Token beginUserInitiatedActivity(std::string_view) {
  return {};
}

void endProcess(int status) {
  _exit(status);
}

// SIGPIPE is blocked in this thread only around the write, and the one that a closed pipe
// raised is taken before unblocking, so neither the process's disposition nor the mask
// that children inherit changes.
bool writeStandardOutput(std::string_view bytes) {
  // Lines from several threads never interleave, even when a long one takes several writes.
  static std::mutex writing;
  std::lock_guard lock(writing);

  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool pendingBefore = isPending(SIGPIPE);

  bool written = writeWaitingForRoom(STDOUT_FILENO, bytes);
  if (!written && errno == EPIPE && !pendingBefore) {
    consumePending(pipeSignal);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

} // namespace desktop
