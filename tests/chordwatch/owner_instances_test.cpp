// ACTIVATE's second road opens the owner's bundle, and an open brings forward whichever instance
// of that bundle the desktop picks: it is taken only while the owner is the one running
// application with its bundle path, and the bundle's own application as LaunchServices launched
// it.

#include "agent_fixture.h"

namespace {

using namespace agent;

const std::string ownerPath = "/Applications/Owner.app";
// Another instance of the owner's bundle, as open -n starts one.
const std::string sibling = "4400";

class OwnerInstances : public testing::TestWithParam<Scenario> {};

TEST_P(OwnerInstances, TheSecondRoadAimsAtTheOwnerAlone) {
  playScenario(GetParam());
}

// With activations refused, ACTIVATE asks, then may open the owner's bundle; two silences outlast
// the moment before that open. Then what came of it.
std::vector<Step> refusedActivate(const std::vector<Step>& outcome) {
  std::vector<Step> steps{
      answer("ACTIVE"),    answer("READY"),
      owner("ACTIVATE\n"), shows({"activations"}, "{agent} " + ownerID() + " 2\n"),
      silence(),           silence()};
  steps.insert(steps.end(), outcome.begin(), outcome.end());
  return steps;
}

// Nothing was opened and nothing came forward: Pro Tools, in front all along, keeps the shortcut.
const std::vector<Step> nothingOpened = {shows({"opens"}, ""),
                                         shows({"frontmost"}, proTools + " com.avid.ProTools\n"),
                                         armed(),
                                         owner("RETURN\n"),
                                         answer("RETURN_REQUESTED"),
                                         silence()};

// The owner's bundle was opened once, and the owner, not a sibling, came forward.
const std::vector<Step> ownerOpened = {shows({"opens"}, "{agent} " + ownerPath + "\n"),
                                       shows({"frontmost"}, ownerID() + " com.example.owner\n"),
                                       disarmed(),
                                       owner("RETURN\n"),
                                       answer("RETURN_REQUESTED"),
                                       answer("ACTIVE")};

const std::vector<std::string> refused = {"refuse-activations", "on"};
const std::vector<std::string> proToolsInFront = {"activate", proTools};

INSTANTIATE_TEST_SUITE_P(
    Activate, OwnerInstances,
    testing::Values(
        // Launched first, the sibling is the one an open would bring forward.
        Scenario{"a sibling launched before the owner stops the open",
                 {{"quit", ownerID()},
                  {"launch", sibling, "com.example.owner", ownerPath},
                  {"launch", ownerID(), "com.example.owner", ownerPath},
                  proToolsInFront,
                  refused},
                 refusedActivate(nothingOpened)},
        Scenario{"a sibling launched after the owner stops the open",
                 {{"launch", sibling, "com.example.owner", ownerPath}, proToolsInFront, refused},
                 refusedActivate(nothingOpened)},
        // A second copy of the application elsewhere shares the identifier, not the bundle.
        Scenario{"a copy of the owner's application at another path leaves the open",
                 {{"quit", ownerID()},
                  {"launch", sibling, "com.example.owner", "/Users/dev/build/Owner.app"},
                  {"launch", ownerID(), "com.example.owner", ownerPath},
                  proToolsInFront,
                  refused},
                 refusedActivate(ownerOpened)},
        // Its siblings could not be found by the identifier the owner lacks.
        Scenario{"an owner without a bundle identifier is not opened",
                 {{"launch", ownerID(), "-", ownerPath}, proToolsInFront, refused},
                 refusedActivate(nothingOpened)},
        // Run directly, as in development: LaunchServices may not reuse it, and start another.
        Scenario{"an owner started by exec is not opened",
                 {{"launch", "--exec", ownerID(), "com.example.owner", ownerPath},
                  proToolsInFront,
                  refused},
                 refusedActivate(nothingOpened)},
        // A program inside the bundle that is not its application: the open would start that.
        Scenario{"an owner that is not its bundle's own executable is not opened",
                 {{"launch", "--other-executable", ownerID(), "com.example.owner", ownerPath},
                  proToolsInFront,
                  refused},
                 refusedActivate(nothingOpened)}),
    nameOf);

} // namespace
