#include "cpu_time.h"

#include <gtest/gtest.h>

#if __has_include(<libproc.h>)
#include <cstdint>
#include <libproc.h>
#include <sys/sysctl.h>
#else
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#endif

namespace harness {

#if __has_include(<libproc.h>)

namespace {

// macOS counts CPU time in ticks of the time base, not in nanoseconds, on Apple silicon.
// hw.tbfrequency gives the hardware's rate also under Rosetta, where mach_timebase_info
// answers as an Intel Mac would.
std::optional<double> ticksPerSecond() {
  int name[] = {CTL_HW, HW_TB_FREQ};
  // An int on older systems, 64 bits on newer ones; the low bytes come first either way.
  std::uint64_t frequency = 0;
  std::size_t size = sizeof frequency;
  if (sysctl(name, 2, &frequency, &size, nullptr, 0) != 0 || frequency == 0) {
    return std::nullopt;
  }
  return static_cast<double>(frequency);
}

} // namespace

std::optional<std::chrono::microseconds> cpuTimeOf(pid_t pid) {
  static const std::optional<double> ticks = ticksPerSecond();
  rusage_info_v2 info{};
  if (!ticks ||
      proc_pid_rusage(pid, RUSAGE_INFO_V2, reinterpret_cast<rusage_info_t*>(&info)) != 0) {
    return std::nullopt;
  }
  const double seconds = static_cast<double>(info.ri_user_time + info.ri_system_time) / *ticks;
  return std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

#else

// Linux: utime and stime, the 14th and 15th fields of /proc/PID/stat, in clock ticks. They
// come after the command's name, which is in parentheses and may hold blanks of its own.
std::optional<std::chrono::microseconds> cpuTimeOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string skipped;
  // State and ten more fields come before utime.
  for (int field = 3; field < 14 && fields >> skipped; ++field) {
  }
  long long userTicks = 0;
  long long systemTicks = 0;
  if (!(fields >> userTicks >> systemTicks)) {
    return std::nullopt;
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  return std::chrono::microseconds((userTicks + systemTicks) * 1'000'000 / ticksPerSecond);
}

#endif

namespace {

using namespace std::chrono_literals;

// How long the program is watched, and the most processor time it may use meanwhile, by build.
// Measured with these tests (four at once) on an 8-core Linux machine, idle and loaded: a busy
// loop on every core, and, as a loaded two-core machine, the tests and four busy loops bound to
// two cores (taskset -c 0,1). Idle, the most in 6 runs a load (chordwatch, screenfeed):
//   plain 20, 30 ms; AddressSanitizer 20, 30 ms; ThreadSanitizer 30, 80 ms.
// The faults cost less the busier the machine, since a late tick is skipped. An owner watch
// ticking a thousand times too often, the cheaper of the two programs' timers, cost chordwatch
// 150, 110 and 190 ms (plain, AddressSanitizer, ThreadSanitizer) with other builds running
// beside the tests (load average 13), 200 ms or more on two loaded cores, 72 ms plain in a 3 s
// run; a reader spinning on an empty non-blocking input 1.5 s or more. Linux counts processor
// time in 10 ms ticks, user and system apart, so a difference of two readings may be 20 ms off
// either way. Each bound is about halfway, by ratio, between the most idle use and the least a
// fault costs.
constexpr Duration period = 5s;
constexpr Duration bound = underThreadSanitizer ? 120ms : 60ms;

} // namespace

void expectIdle(Process& process) {
  std::optional<std::chrono::microseconds> before = cpuTimeOf(process.pid());
  ASSERT_TRUE(before) << "no processor time for " << process.pid();
  EXPECT_TRUE(process.quietFor(period)) << process.transcript();
  std::optional<std::chrono::microseconds> after = cpuTimeOf(process.pid());
  ASSERT_TRUE(after) << "no processor time for " << process.pid();
  EXPECT_LT(*after - *before, bound)
      << (*after - *before).count() << " µs of processor time in " << period.count() << " ms";
}

} // namespace harness
