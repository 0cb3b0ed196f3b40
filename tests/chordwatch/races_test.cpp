// Ending while a command is in flight: by QUIT, by end of input, or by both at once. Every
// run ends with status 0, and every line written is whole and expected.

#include "agent_fixture.h"

namespace {

using namespace agent;

struct Ending {
  std::string name;
  std::string input;
  bool closeInput;
  // Whether every RETURN before the end must be answered: only QUIT with input still open
  // waits for them, since the end of input does not wait for posted commands.
  bool allAnswered;
};

void PrintTo(const Ending& ending, std::ostream* stream) {
  *stream << ending.name;
}

class Race : public testing::TestWithParam<Ending> {};

constexpr int runs = 25;
constexpr int returns = 5;

std::string returnLines(int count) {
  std::string lines;
  for (int index = 0; index < count; ++index) {
    lines += "RETURN\n";
  }
  return lines;
}

TEST_P(Race, EndsCleanlyEveryTime) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    harness::Process agent = start(desktop);
    ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
    ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
    ASSERT_TRUE(agent.write(GetParam().input)) << agent.transcript();
    if (GetParam().closeInput) {
      agent.closeInput();
    }
    ASSERT_EQ(agent.wait(), 0) << agent.transcript();
    int answered = 0;
    while (std::optional<std::string> line = agent.readLine(std::chrono::milliseconds(0))) {
      ASSERT_EQ(*line, "RETURN_REQUESTED") << agent.transcript();
      ++answered;
    }
    if (GetParam().allAnswered) {
      EXPECT_EQ(answered, returns) << agent.transcript();
    }
    EXPECT_LE(answered, returns) << agent.transcript();
    ASSERT_EQ(agent.unreadOutput(), "") << "a torn line\n" << agent.transcript();
    ASSERT_EQ(agent.errorOutput(), "") << agent.transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Race,
    testing::Values(Ending{"Quit", returnLines(returns) + "QUIT\n" + returnLines(returns), false,
                           true},
                    Ending{"EndOfInput", returnLines(returns), true, false},
                    Ending{"QuitAndEndOfInput",
                           returnLines(returns) + "QUIT\n" + returnLines(returns), true, false},
                    Ending{"LastQuitWithoutLineFeed", returnLines(returns) + "QUIT", true, false}),
    [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

} // namespace
