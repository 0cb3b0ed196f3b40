#pragma once

// End-to-end support for chordwatch: a virtual desktop where Pro Tools, Finder and the owner
// application (this test process) run, and a scenario of steps played against the agent,
// read like the owner application's day.

#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent {

inline const std::string proTools = "4242";
inline const std::string proToolsPath = "/Applications/Avid/Pro Tools.app";
inline const std::string finder = "501";
inline const std::string keyCode = "0";
inline const std::string modifiers = "256";
// The identifier that desktopctl hotkeys shows for the agent's registration: 'CHRD' and 1.
inline const std::string shortcutIdentifier = "CHRD 1";
// What desktopctl launches prints for one start of the open tool on Pro Tools.
inline const std::string openProTools = "/usr/bin/open\t-a\t" + proToolsPath + "\n";

// The owner application's process id: this test process, which stays alive throughout.
std::string ownerID();

// Launches Pro Tools, Finder and the owner application; nothing is frontmost yet.
void populate(const harness::Desktop& desktop);

// Starts the agent for the owner with the usual shortcut.
harness::Process start(const harness::Desktop& desktop);

struct Step {
  enum class Kind {
    owner,
    closeInput,
    ctl,
    shows,
    press,
    answer,
    silence,
    armed,
    disarmed,
    holdUp,
    letGo,
    ends,
    endsAtOnce
  };
  Kind kind;
  std::vector<std::string> words;
  std::string text;
  // How long a silence lasts.
  harness::Duration period = harness::quietPeriod;
};

// The owner application writes bytes to the agent's standard input.
Step owner(std::string bytes);
// The owner application closes the agent's standard input.
Step closeInput();
// A desktopctl command, whatever it prints.
Step ctl(std::vector<std::string> arguments);
// A desktopctl command and what it must print, soon if not at once; "{agent}" there stands
// for the agent's pid.
Step shows(std::vector<std::string> arguments, std::string printed);
// A press of the shortcut, and whether desktopd delivered it ("delivered" or "unclaimed").
Step press(std::string delivery);
// The next line the agent writes.
Step answer(std::string line);
// The agent writes nothing for a while, or for that period.
Step silence(harness::Duration period = harness::quietPeriod);
// desktopd shows the agent's registration (armed) or none (disarmed).
Step armed();
Step disarmed();
// The agent is stopped, so that what reaches it waits, activations and presses among it,
// until letGo() lets it run on and handle what waited.
Step holdUp();
Step letGo();
// The agent ends by itself with status 0.
Step ends();
// The same within a second: an end that is taken at once.
Step endsAtOnce();

struct Scenario {
  std::string name;
  // desktopctl commands before the agent starts.
  std::vector<std::vector<std::string>> setup;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& scenario, std::ostream* stream);
// A test name made of the scenario's name.
std::string nameOf(const testing::TestParamInfo<Scenario>& info);

// Plays every step against a running agent; stops at the first failure. Steps after ends()
// may still look at the desktop. Unless a step ended the agent, its input is then closed,
// and it must end with status 0, having written nothing more and nothing on standard error.
void play(const harness::Desktop& desktop, harness::Process& agent, const std::vector<Step>& steps);

// Plays a whole scenario: a desktop of its own with the usual applications, the scenario's
// setup, then its steps against a freshly started agent. nonBlockingInput: the agent's end of
// its input pipe is non-blocking, as some owners' runtimes leave it.
void playScenario(const Scenario& scenario, bool nonBlockingInput = false);

// Waits until desktopctl prints that text for those arguments.
bool printsWithin(const harness::Desktop& desktop, const std::vector<std::string>& arguments,
                  const std::string& printed);

// Waits until desktopd shows the agent's registration, or shows none.
bool registrationBecomes(const harness::Desktop& desktop, const harness::Process& agent,
                         bool registered);

// The agent ends with status 0 within timeout, with no output left unread and nothing on
// standard error.
void expectCleanEnd(harness::Process& agent, harness::Duration timeout = harness::deadline);

} // namespace agent
