// Background work, ending the process and standard output, on POSIX.

#include "desktop/desktop.h"
#include "socket.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

bool isPending(int signal) {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// Takes a pending signal, blocked in this thread, without waiting.
void consumePending(const sigset_t& signals) {
  timespec noWait{};
  while (sigtimedwait(&signals, nullptr, &noWait) < 0 && errno == EINTR) {
  }
}

} // namespace

namespace desktop {

// A thread of its own per work item: the programs submit one long-running reader each.
void submitToGlobalQueue(QualityOfService, Task work) {
  std::thread(std::move(work)).detach();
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

  bool written = vdesk::writeAll(STDOUT_FILENO, bytes);
  if (!written && errno == EPIPE && !pendingBefore) {
    consumePending(pipeSignal);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

} // namespace desktop
