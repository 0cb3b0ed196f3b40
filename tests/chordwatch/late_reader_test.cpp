// An owner built on an event loop may leave its end of the agent's standard output
// non-blocking, and read late: every line still arrives, whole and in order.

#include "agent_fixture.h"

namespace {

using namespace agent;
using namespace std::chrono_literals;

constexpr int pairs = 20000;

std::string pauseResumePairs(int count) {
  std::string lines;
  for (int index = 0; index < count; ++index) {
    lines += "PAUSE\nRESUME\n";
  }
  return lines;
}

TEST(LateReader, GetsEveryActiveLineInOrder) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  harness::Options options = desktop.options();
  options.lateReader = true;
  harness::Process agent(harness::chordwatchPath(), {ownerID(), keyCode, modifiers}, options);
  // Nothing is read before the agent has armed: its ACTIVE, and READY after it, meet a full
  // pipe.
  ASSERT_TRUE(registrationBecomes(desktop, agent, true)) << agent.transcript();
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();

  // Each pair disarms and arms again, and each arming writes ACTIVE.
  ASSERT_TRUE(agent.write(pauseResumePairs(pairs), 300s)) << agent.errorOutput();
  for (int index = 0; index < pairs; ++index) {
    std::optional<std::string> line = agent.readLine();
    // The transcript would hold every line read: the number and the line tell enough.
    ASSERT_EQ(line, "ACTIVE") << "line " << index + 1 << " of " << pairs << " after READY; "
                              << "unread: " << agent.unreadOutput().substr(0, 200)
                              << "; stderr: " << agent.errorOutput();
  }
  EXPECT_TRUE(agent.quietFor()) << agent.unreadOutput().substr(0, 200);
  ASSERT_TRUE(agent.write("QUIT\n"));
  EXPECT_EQ(agent.wait(), 0);
  EXPECT_EQ(agent.unreadOutput(), "");
  EXPECT_EQ(agent.errorOutput(), "");
}

} // namespace
