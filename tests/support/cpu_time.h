#pragma once

// The processor time a running process has used, for tests that show an idle program costs
// next to nothing.

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace harness {

// User and system time together since the process started; none when the system does not
// tell.
std::optional<std::chrono::microseconds> cpuTimeOf(pid_t pid);

} // namespace harness
