// When the layout has settled: a Dock restarting passes through a layout without it.

#include "settling.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using smoke::LayoutReading;

const std::string withDock = "[[0,25,1440,805]]";
const std::string noDock = "[[0,25,1440,875]]";
const std::string hidden = "[[0,25,1440,871]]";

struct SettleCase {
  const char* name;
  std::vector<LayoutReading> readings;
  std::optional<LayoutReading> settled;
};

TEST(SettledLayout, WaitsForAQuietSecondOnANewLayout) {
  const std::vector<SettleCase> cases = {
      {"nothing read yet", {}, std::nullopt},
      {"still before", {{0ms, withDock}, {1500ms, withDock}}, std::nullopt},
      {"new, but not yet for a second",
       {{0ms, withDock}, {200ms, hidden}, {900ms, hidden}},
       std::nullopt},
      {"new for a second",
       {{0ms, withDock}, {200ms, hidden}, {1200ms, hidden}},
       LayoutReading{200ms, hidden}},
      {"through a layout without the Dock",
       {{0ms, noDock}, {400ms, noDock}, {600ms, hidden}, {1000ms, hidden}, {1600ms, hidden}},
       LayoutReading{600ms, hidden}},
      {"back to before after the Dock came back",
       {{0ms, noDock}, {1200ms, noDock}, {1400ms, withDock}, {2600ms, withDock}},
       std::nullopt},
      {"a failed reading is no layout", {{0ms, ""}, {1500ms, ""}}, std::nullopt},
      {"a new layout read again after another",
       {{0ms, hidden}, {300ms, noDock}, {600ms, hidden}, {1400ms, hidden}},
       std::nullopt},
  };
  for (const SettleCase& settleCase : cases) {
    EXPECT_EQ(smoke::settledLayout(settleCase.readings, withDock, 1s), settleCase.settled)
        << settleCase.name;
  }
}

} // namespace
