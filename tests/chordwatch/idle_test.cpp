// A silent owner costs the agent nothing: with nothing happening, the reading thread blocks
// until input comes and the owner watch ticks once a second, on a blocking input and on a
// non-blocking one alike.

#include "agent_fixture.h"
#include "cpu_time.h"

namespace {

using namespace agent;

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
  harness::expectIdle(agent);
  agent.closeInput();
  expectCleanEnd(agent);
}

INSTANTIATE_TEST_SUITE_P(Input, Idle, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "NonBlocking" : "Blocking";
                         });

} // namespace
