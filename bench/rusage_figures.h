#pragma once

// A process's figures as macOS counts them (proc_pid_rusage).

#include "program.h"

#include <cstdint>
#include <sys/types.h>

struct Usage {
  Clock::duration cpuTime{};
  // Wake-ups of an idle processor package, and those by interrupts (timers among them).
  std::uint64_t idleWakeups = 0;
  std::uint64_t interruptWakeups = 0;
  // The memory the system charges to the process, as Activity Monitor's "Memory" shows it.
  std::uint64_t footprintBytes = 0;
};

// What the system has counted for the process so far.
Usage usageOf(pid_t pid);
