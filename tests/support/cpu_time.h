#pragma once

// The processor time a running process has used, for tests that show an idle program costs
// next to nothing.

#include "harness.h"

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace harness {

// User and system time together since the process started; none when the system does not
// tell.
std::optional<std::chrono::microseconds> cpuTimeOf(pid_t pid);

// Checks that process writes nothing for a few seconds and uses next to no processor time
// meanwhile. A reader that spins on an empty input uses a good part of that period, and a timer
// that ticks a thousand times too often several hundredths of it; the bound, by build, leaves
// room for the sanitizers' own threads on a loaded machine (cpu_time.cpp).
void expectIdle(Process& process);

} // namespace harness
