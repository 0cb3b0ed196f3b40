// Background work, the process activity, ending the process and standard output, on POSIX.

#include "desktop/desktop.h"
#include "desktop/posix/standard_output.h"

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

bool isPending(int signal) {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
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

// SIGPIPE is blocked in this thread only around the write, and one that the write raised is
// taken before unblocking, so neither the process's disposition nor the mask that children
// inherit changes. A SIGPIPE pending already, sent by someone else, is left for its delivery.
bool writeStandardOutput(std::string_view bytes) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool pendingBefore = isPending(SIGPIPE);

  bool written = posix::writeStandardOutputWhole(bytes);
  if (!pendingBefore && isPending(SIGPIPE)) {
    int taken = 0;
    sigwait(&pipeSignal, &taken); // returns at once: the signal is pending
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

} // namespace desktop
