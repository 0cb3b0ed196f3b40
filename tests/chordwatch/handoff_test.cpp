// ACTIVATE brings the owner application to the front; RETURN hands focus back to the first
// running Pro Tools through /usr/bin/open and always answers with exactly one line.

#include "agent_fixture.h"

namespace {

using namespace agent;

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
