// Each REGISTER credited to the press it answered, also when the first road's answer comes late.

#include "presses.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using smoke::Delivery;

struct AttributionCase {
  const char* name;
  std::vector<smoke::PressMade> presses;
  std::vector<smoke::LineRead> lines;
  std::vector<Delivery> deliveries;
  bool problem = false;
};

const smoke::PressMade posted{"CGEventPost", 0ms};
const smoke::PressMade scripted{"System Events", 3000ms};

TEST(AttributeRegisters, CreditsEachLineToAPressMadeBeforeIt) {
  const std::vector<AttributionCase> cases = {
      {"the posted press answered at once", {posted}, {{"REGISTER", 40ms}}, {Delivery::delivered}},
      {"no answer to either",
       {posted, scripted},
       {},
       {Delivery::notDelivered, Delivery::notDelivered}},
      {"the posted press answered before the scripted one was made",
       {posted, scripted},
       {{"REGISTER", 2900ms}},
       {Delivery::delivered, Delivery::notDelivered}},
      // The case that a line-after-the-last-press rule credits to System Events.
      {"one answer after both presses: either may have made it",
       {posted, scripted},
       {{"REGISTER", 3400ms}},
       {Delivery::unknown, Delivery::unknown}},
      {"two answers after both presses: both delivered, the posted one late",
       {posted, scripted},
       {{"REGISTER", 3300ms}, {"REGISTER", 3350ms}},
       {Delivery::delivered, Delivery::delivered}},
      {"a line read before any press", {posted}, {{"REGISTER", 0ms}}, {Delivery::delivered}},
      {"more lines than presses",
       {posted},
       {{"REGISTER", 10ms}, {"REGISTER", 20ms}},
       {Delivery::unknown},
       true},
      {"a line before its press was made",
       {{"CGEventPost", 100ms}},
       {{"REGISTER", 50ms}},
       {Delivery::unknown},
       true},
      {"a line that is not REGISTER",
       {posted, scripted},
       {{"ACTIVE", 3100ms}},
       {Delivery::unknown, Delivery::unknown},
       true},
  };
  for (const AttributionCase& attributionCase : cases) {
    const smoke::Attribution attribution =
        smoke::attributeRegisters(attributionCase.presses, attributionCase.lines);
    EXPECT_EQ(attribution.deliveries, attributionCase.deliveries) << attributionCase.name;
    EXPECT_EQ(!attribution.problem.empty(), attributionCase.problem)
        << attributionCase.name << ": " << attribution.problem;
  }
}

} // namespace
