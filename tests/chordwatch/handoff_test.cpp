// ACTIVATE brings the owner application to the front; RETURN hands focus back to the first
// running Pro Tools through /usr/bin/open and always answers with exactly one line.

#include "agent_fixture.h"
#include "raw_client.h"

#include <chrono>
#include <thread>

namespace {

using namespace agent;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wire::Fields;

// How long after ACTIVATE the second road comes at the latest: the agent's moment of 0.3 s and
// room for a sanitized build's round trips to desktopd on a loaded machine: measured, the road
// came 310-320 ms after ACTIVATE in the plain build and at most 450 ms under ThreadSanitizer, on
// two cores kept busy by four loops. A road ten times slower misses it by far.
constexpr harness::Duration secondRoadAtLatest = 1s;

class HandOff : public testing::TestWithParam<Scenario> {};

TEST_P(HandOff, MovesFocusAsAsked) {
  playScenario(GetParam());
}

const std::string proToolsGone = "ERROR: Pro Tools is no longer running; focus was not returned.";

INSTANTIATE_TEST_SUITE_P(
    Return, HandOff,
    testing::Values(
        Scenario{"return from the owner application",
                 {{"activate", ownerID()}},
                 {answer("READY"), owner("RETURN\n"), answer("RETURN_REQUESTED"), answer("ACTIVE"),
                  shows({"launches"}, openProTools),
                  shows({"frontmost"}, proTools + " com.avid.ProTools\n"), armed()}},
        Scenario{"return while pro tools is frontmost already",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("RETURN\n"), answer("RETURN_REQUESTED"),
                  silence(), shows({"launches"}, openProTools), armed()}},
        Scenario{"return while paused leaves the shortcut off",
                 {{"activate", ownerID()}},
                 {answer("READY"), owner("PAUSE\nRETURN\n"), answer("RETURN_REQUESTED"),
                  shows({"frontmost"}, proTools + " com.avid.ProTools\n"), silence(), disarmed(),
                  owner("RESUME\n"), answer("ACTIVE")}},
        Scenario{"return with no pro tools running",
                 {{"quit", proTools}, {"activate", finder}},
                 {answer("READY"), owner("RETURN\n"), answer(proToolsGone), silence(),
                  shows({"launches"}, ""), owner("RETURN\n"), answer(proToolsGone),
                  ctl({"launch", proTools, "com.avid.ProTools", proToolsPath}), owner("RETURN\n"),
                  answer("RETURN_REQUESTED"), answer("ACTIVE"), shows({"launches"}, openProTools)}},
        Scenario{"return when the first pro tools has no bundle",
                 {{"quit", proTools},
                  {"launch", "4300", "com.avid.ProTools"},
                  {"launch", "4301", "com.avid.ProTools", proToolsPath},
                  {"activate", finder}},
                 {answer("READY"), owner("RETURN\n"), answer(proToolsGone), silence(),
                  shows({"launches"}, "")}},
        Scenario{"return goes to the first of two pro tools",
                 {{"launch", "4301", "com.avid.ProTools", "/Applications/Pro Tools Beta.app"},
                  {"activate", finder}},
                 {answer("READY"), owner("RETURN\n"), answer("RETURN_REQUESTED"), answer("ACTIVE"),
                  shows({"launches"}, openProTools),
                  shows({"frontmost"}, proTools + " com.avid.ProTools\n")}},
        Scenario{"return when the tool cannot start",
                 {{"fail-launches", "The file “open” doesn’t exist."}, {"activate", finder}},
                 {answer("READY"), owner("RETURN\n"),
                  answer("ERROR: Could not return to Pro Tools: The file “open” doesn’t exist."),
                  silence(), shows({"frontmost"}, finder + " com.apple.finder\n"),
                  ctl({"fail-launches"}), owner("RETURN\n"), answer("RETURN_REQUESTED"),
                  answer("ACTIVE")}},
        Scenario{
            "the failure's description is appended unchanged",
            {{"fail-launches", "100% %s %n \\ \"quoted\"\t\xff\xfe end "}, {"activate", proTools}},
            {answer("ACTIVE"), answer("READY"), owner("RETURN\n"),
             answer("ERROR: Could not return to Pro Tools: 100% %s %n \\ \"quoted\"\t\xff\xfe "
                    "end "),
             silence(), armed()}}),
    nameOf);

// A description that breaks its line: the status line stays one line, each line break a
// blank, so that nothing in it reads as a line of its own.
Scenario descriptionOnOneLine(std::string name, std::string description, std::string shown) {
  return Scenario{std::move(name),
                  {{"fail-launches", std::move(description)}, {"activate", finder}},
                  {answer("READY"), owner("RETURN\n"),
                   answer("ERROR: Could not return to Pro Tools: " + std::move(shown)), silence(),
                   disarmed()}};
}

INSTANTIATE_TEST_SUITE_P(
    LineBreaks, HandOff,
    testing::Values(
        descriptionOnOneLine("a line feed", "first line\nsecond line", "first line second line"),
        descriptionOnOneLine("a carriage return", "first line\rsecond line",
                             "first line second line"),
        descriptionOnOneLine("a carriage return and a line feed", "first line\r\nsecond line\r\n",
                             "first line  second line  "),
        descriptionOnOneLine("a description that forges status lines",
                             "denied\nACTIVE\rREGISTER\nREADY", "denied ACTIVE REGISTER READY")),
    nameOf);

// What desktopctl opens prints for the agent's one open request of the owner's bundle.
const std::string openOwner = "{agent} /Applications/Owner.app\n";

// ACTIVATE asks the system to activate the owner; where the owner is not frontmost a moment later,
// it has LaunchServices open the owner's bundle. A RETURN after the silence that outlasts that
// moment shows, once answered, that the check has been made.
INSTANTIATE_TEST_SUITE_P(
    Activate, HandOff,
    testing::Values(
        Scenario{"activate brings the owner to the front",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("ACTIVATE\n"), disarmed(),
                  shows({"frontmost"}, ownerID() + " com.example.owner\n"),
                  shows({"activations"}, "{agent} " + ownerID() + " 2\n"), silence(),
                  owner("RETURN\n"), answer("RETURN_REQUESTED"), answer("ACTIVE"),
                  shows({"opens"}, "")}},
        Scenario{
            "a refused activation opens the owner's bundle",
            {{"activate", proTools}, {"refuse-activations", "on"}},
            {answer("ACTIVE"), answer("READY"), owner("ACTIVATE\n"), shows({"opens"}, openOwner),
             shows({"frontmost"}, ownerID() + " com.example.owner\n"), disarmed(),
             shows({"activations"}, "{agent} " + ownerID() + " 2\n"), silence(), owner("RETURN\n"),
             answer("RETURN_REQUESTED"), answer("ACTIVE"), shows({"opens"}, openOwner)}},
        Scenario{"a refused activation of an owner without a bundle stays refused",
                 {{"launch", ownerID(), "com.example.owner"},
                  {"activate", proTools},
                  {"refuse-activations", "on"}},
                 {answer("ACTIVE"), answer("READY"), owner("ACTIVATE\n"), silence(),
                  owner("RETURN\n"), answer("RETURN_REQUESTED"), shows({"opens"}, ""),
                  shows({"activations"}, "{agent} " + ownerID() + " 2\n"),
                  shows({"frontmost"}, proTools + " com.avid.ProTools\n"), armed()}},
        Scenario{"a refused activation of the frontmost owner opens nothing",
                 {{"activate", ownerID()}, {"refuse-activations", "on"}},
                 {answer("READY"), owner("ACTIVATE\n"), silence(), owner("RETURN\n"),
                  answer("RETURN_REQUESTED"), answer("ACTIVE"), shows({"opens"}, "")}},
        Scenario{"a return ends the check of a refused activation",
                 {{"activate", proTools}, {"refuse-activations", "on"}},
                 {answer("ACTIVE"), answer("READY"), owner("ACTIVATE\nRETURN\n"),
                  answer("RETURN_REQUESTED"), silence(), shows({"opens"}, ""),
                  shows({"frontmost"}, proTools + " com.avid.ProTools\n"), armed()}},
        // RETURN fails for want of Pro Tools, and still the owner stays where it is.
        Scenario{"a failed return ends the check of a refused activation",
                 {{"quit", proTools}, {"activate", finder}, {"refuse-activations", "on"}},
                 {answer("READY"), owner("ACTIVATE\nRETURN\n"), answer(proToolsGone),
                  silence(secondRoadAtLatest), shows({"opens"}, ""),
                  shows({"frontmost"}, finder + " com.apple.finder\n"),
                  shows({"activations"}, "{agent} " + ownerID() + " 2\n")}},
        // Pro Tools is back in front before the check: the owner's activation ended
        // it, so the owner is not pulled forward again.
        Scenario{"the owner's activation ends the check",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("ACTIVATE\n"),
                  shows({"frontmost"}, ownerID() + " com.example.owner\n"),
                  ctl({"activate", proTools}), answer("ACTIVE"), silence(), shows({"opens"}, ""),
                  shows({"frontmost"}, proTools + " com.avid.ProTools\n"), armed()}},
        Scenario{
            "activate while the owner is frontmost asks again",
            {{"activate", ownerID()}},
            {answer("READY"), owner("ACTIVATE\nACTIVATE\nRETURN\n"), answer("RETURN_REQUESTED"),
             answer("ACTIVE"),
             shows({"activations"}, "{agent} " + ownerID() + " 2\n{agent} " + ownerID() + " 2\n")}},
        Scenario{"activate when the owner is no running application",
                 {{"quit", ownerID()}, {"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("ACTIVATE\nRETURN\n"),
                  answer("RETURN_REQUESTED"), silence(), shows({"activations"}, ""),
                  shows({"frontmost"}, proTools + " com.avid.ProTools\n"), armed()}},
        Scenario{"activate while paused",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("PAUSE\nACTIVATE\n"), disarmed(),
                  shows({"frontmost"}, ownerID() + " com.example.owner\n"), owner("RESUME\n"),
                  silence(), disarmed(), ctl({"activate", proTools}), answer("ACTIVE")}}),
    nameOf);

// ---- ACTIVATE's second road and the moment before it, with the owner's activations refused

// The agent, started with Pro Tools frontmost and the owner's activations refused, and a
// connection of the test's own to the desktop, quicker to act on than a run of desktopctl.
class SecondRoad {
public:
  SecondRoad() {
    populate(desktop);
    desktop.ctlOk({"activate", proTools});
    desktop.ctlOk({"refuse-activations", "on"});
    agent.emplace(harness::chordwatchPath(),
                  std::vector<std::string>{ownerID(), keyCode, modifiers}, desktop.options());
    EXPECT_EQ(agent->readLine(), "ACTIVE") << agent->transcript();
    EXPECT_EQ(agent->readLine(), "READY") << agent->transcript();
    client.emplace(desktop.socketPath());
    EXPECT_TRUE(client->connected());
  }

  // Waits until desktopd shows the answer to request change from what it was at first.
  bool changes(const Fields& request) {
    const std::optional<Fields> first = client->ask(request);
    const auto end = Clock::now() + harness::deadline;
    while (client->ask(request) == first) {
      if (Clock::now() >= end) {
        return false;
      }
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  harness::Desktop desktop;
  std::optional<harness::Process> agent;
  std::optional<RawClient> client;
};

// The road comes a moment after ACTIVATE, as the agent promises: soon, but not at once, which
// would leave a granted activation no time to show.
TEST(SecondRoadTime, ComesAMomentAfterActivate) {
  SecondRoad road;
  ASSERT_FALSE(testing::Test::HasFailure());
  const auto activated = Clock::now();
  ASSERT_TRUE(road.agent->write("ACTIVATE\n")) << road.agent->transcript();
  ASSERT_TRUE(road.changes({"opens"})) << road.agent->transcript();
  const auto taken = std::chrono::duration_cast<harness::Duration>(Clock::now() - activated);
  EXPECT_GE(taken, 250ms);
  EXPECT_LT(taken, secondRoadAtLatest);
  play(road.desktop, *road.agent,
       {shows({"opens"}, openOwner), shows({"frontmost"}, ownerID() + " com.example.owner\n")});
}

// How soon after writing ACTIVATE the test must have acted for its request to fall within the
// moment: the check comes 0.3 s after the agent carried ACTIVATE out, later than the write,
// and the agent needs a little of that to take the event in.
constexpr harness::Duration actWithin = 150ms;

// Writes ACTIVATE and, once the agent has asked for the owner, sends request at once, within the
// moment before the second road; then plays the steps. Where the machine was too slow to act
// within the moment, the attempt is made again on a fresh desktop.
void playWithinTheMoment(const Fields& request, const std::vector<Step>& steps) {
  constexpr int attempts = 5;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    SecondRoad road;
    ASSERT_FALSE(testing::Test::HasFailure());
    const auto activated = Clock::now();
    ASSERT_TRUE(road.agent->write("ACTIVATE\n")) << road.agent->transcript();
    ASSERT_TRUE(road.changes({"activations"})) << road.agent->transcript();
    ASSERT_EQ(road.client->ask(request), Fields{"ok"});
    // desktopd serves in order: an open not seen now came after the request.
    const bool noOpenYet = road.client->ask({"opens"}) == Fields{"ok", "0"};
    if (noOpenYet && Clock::now() - activated < actWithin) {
      play(road.desktop, *road.agent, steps);
      return;
    }
  }
  FAIL() << "the machine was too slow to act within the moment in " << attempts << " attempts";
}

// Another application coming forward in the moment is no sign that the owner did: the owner's
// bundle is opened all the same, and the owner ends up in front.
TEST(SecondRoadMoment, AnotherApplicationComingForwardLeavesTheRoadOpen) {
  playWithinTheMoment({"front", finder}, {shows({"opens"}, openOwner),
                                          shows({"frontmost"}, ownerID() + " com.example.owner\n"),
                                          disarmed(), silence()});
}

// An owner that quits in the moment is not opened again, which on a Mac would start it anew.
TEST(SecondRoadMoment, AnOwnerThatQuitsIsNotOpened) {
  playWithinTheMoment({"quit", ownerID()},
                      {silence(secondRoadAtLatest), shows({"opens"}, ""),
                       shows({"frontmost"}, proTools + " com.avid.ProTools\n"), armed()});
}

// An owner that is not the agent's parent, as when a helper process of the owner starts it:
// ACTIVATE asks for the application with the process id the agent was given. The parent, this
// test, runs as an application too, so that asking for it instead would show.
TEST(HandOffToAnOwnerApart, ActivateAsksForTheOwnersProcessNotTheParent) {
  harness::Desktop desktop;
  populate(desktop);
  harness::Process ownerApart("/bin/sleep", {"600"}, harness::Options{});
  const std::string ownerApartID = std::to_string(ownerApart.pid());
  desktop.ctlOk({"launch", ownerApartID, "com.example.owner.apart", "/Applications/Apart.app"});
  desktop.ctlOk({"activate", proTools});
  harness::Process agent =
      desktop.start(harness::chordwatchPath(), {ownerApartID, keyCode, modifiers});
  play(desktop, agent,
       {answer("ACTIVE"), answer("READY"), owner("ACTIVATE\n"),
        shows({"activations"}, "{agent} " + ownerApartID + " 2\n"),
        shows({"frontmost"}, ownerApartID + " com.example.owner.apart\n"), disarmed(), silence()});
}

} // namespace
