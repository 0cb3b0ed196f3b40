#pragma once

// A process's figures as Linux's /proc gives them.

#include "program.h"

#include <string_view>
#include <sys/types.h>

// A line of /proc/PID/status in kilobytes, such as VmRSS.
long statusKilobytes(pid_t pid, std::string_view field);

// The CPU time that the process has used so far.
Clock::duration cpuTime(pid_t pid);
