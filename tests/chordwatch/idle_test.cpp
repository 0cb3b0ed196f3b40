// A silent owner costs the agent nothing: with nothing happening, the reading thread blocks
// until input comes and the owner watch ticks once a second, on a blocking input and on a
// non-blocking one alike.

#include "agent_fixture.h"
#include "cpu_time.h"

namespace {

using namespace agent;
using namespace std::chrono_literals;

// A reader that spins on an empty input uses most of this period, and a watch that ticks a
// thousand times a second a few hundredths of it; an idle agent uses next to nothing, and the
// bound leaves room for the sanitizers' own threads.
constexpr harness::Duration idlePeriod = 3s;
constexpr std::chrono::microseconds idleBound = 50ms;

class Idle : public testing::TestWithParam<bool> {};

TEST_P(Idle, UsesNextToNoProcessorTime) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Options options = desktop.options();
  options.nonBlockingInput = GetParam();
  harness::Process agent(harness::chordwatchPath(), {ownerID(), keyCode, modifiers}, options);
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  std::optional<std::chrono::microseconds> before = harness::cpuTimeOf(agent.pid());
  ASSERT_TRUE(before) << "no processor time for " << agent.pid();
  EXPECT_TRUE(agent.quietFor(idlePeriod)) << agent.transcript();
  std::optional<std::chrono::microseconds> after = harness::cpuTimeOf(agent.pid());
  ASSERT_TRUE(after) << "no processor time for " << agent.pid();
  EXPECT_LT(*after - *before, idleBound)
      << (*after - *before).count() << " µs of processor time in " << idlePeriod.count() << " ms";
  agent.closeInput();
  expectCleanEnd(agent);
}

INSTANTIATE_TEST_SUITE_P(Input, Idle, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "NonBlocking" : "Blocking";
                         });

} // namespace
