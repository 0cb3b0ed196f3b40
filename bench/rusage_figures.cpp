#include "rusage_figures.h"

#include <libproc.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/sysctl.h>

namespace {

// Ticks of the time base a second: CPU times come in these ticks, not in nanoseconds, on Apple
// silicon (24 MHz). hw.tbfrequency gives the hardware's rate also to a process that Rosetta
// translates, where mach_timebase_info answers as an Intel Mac would.
double ticksPerSecond() {
  int name[] = {CTL_HW, HW_TB_FREQ};
  // An int on older systems, 64 bits on newer ones; the low bytes come first either way.
  std::uint64_t frequency = 0;
  std::size_t size = sizeof frequency;
  if (sysctl(name, 2, &frequency, &size, nullptr, 0) != 0 || frequency == 0) {
    throw std::runtime_error("no time base frequency");
  }
  return static_cast<double>(frequency);
}

} // namespace

Usage usageOf(pid_t pid) {
  static const double ticks = ticksPerSecond();
  rusage_info_v2 info = {};
  if (proc_pid_rusage(pid, RUSAGE_INFO_V2, reinterpret_cast<rusage_info_t*>(&info)) != 0) {
    throw std::runtime_error("no usage for " + std::to_string(pid));
  }
  const double seconds = static_cast<double>(info.ri_user_time + info.ri_system_time) / ticks;
  return {std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
          info.ri_pkg_idle_wkups, info.ri_interrupt_wkups, info.ri_phys_footprint};
}
