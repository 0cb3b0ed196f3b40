/*
 * Plays chordwatch end-to-end scenarios against a harness desktop and a running agent process. The
 * small factory functions build Step values. playScenario gives each scenario a fresh Desktop with
 * the usual applications and the scenario's setup, then starts the agent with the owner's pid, key
 * code and modifiers. play walks the steps through playStep and stops at the first fatal failure;
 * afterwards it ends the agent itself unless an ends step already has. Checks on desktopctl output
 * poll through printsWithin until the harness deadline, because desktopd announces no change.
 */
#include "agent_fixture.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace agent {

namespace {

using Clock = std::chrono::steady_clock;

// The exact line desktopctl hotkeys prints for the agent's registration: pid, key code, modifiers
// and identifier joined by spaces, so pid 900 gives "900 0 256 CHRD 1\n".
std::string registrationOf(const harness::Process& agent) {
  return std::to_string(agent.pid()) + " " + keyCode + " " + modifiers + " " + shortcutIdentifier +
         "\n";
}

std::string withAgent(std::string text, const harness::Process& agent) {
  const std::string placeholder = "{agent}";
  // The search resumes at the inserted pid, whose digits never begin another "{agent}", so each
  // placeholder is replaced exactly once and the loop ends.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), std::to_string(agent.pid()));
  }
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // Single spaces between words and none at either end, so {"press", "0", "256"} gives "press 0
    // 256".
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// Plays one step; ended tells that the agent has ended by it.
void playStep(const harness::Desktop& desktop, harness::Process& agent, const Step& step,
              bool& ended) {
  // An ASSERT here returns only from playStep; play finds the fatal failure afterwards through
  // HasFatalFailure and stops there.
  switch (step.kind) {
  case Step::Kind::owner:
    ASSERT_TRUE(agent.write(step.text)) << "the agent stopped reading\n" << agent.transcript();
    return;
  case Step::Kind::closeInput:
    agent.closeInput();
    return;
  case Step::Kind::ctl:
    desktop.ctlOk(step.words);
    return;
  case Step::Kind::shows:
    // On failure desktopctl is run once more, so the message shows what it prints now next to what
    // was wanted.
    ASSERT_TRUE(printsWithin(desktop, step.words, withAgent(step.text, agent)))
        << "desktopctl " << joined(step.words) << " printed:\n"
        << desktop.ctlOk(step.words) << "wanted:\n"
        << withAgent(step.text, agent) << "\n"
        << agent.transcript();
    return;
  case Step::Kind::press:
    // Pressed once: each press that reaches the agent may write a line.
    ASSERT_EQ(desktop.ctlOk(step.words), step.text) << agent.transcript();
    return;
  case Step::Kind::answer:
    ASSERT_EQ(agent.readLine(), step.text) << agent.transcript();
    return;
  case Step::Kind::silence:
    ASSERT_TRUE(agent.quietFor(step.period)) << agent.transcript();
    return;
  case Step::Kind::armed:
  case Step::Kind::disarmed:
    ASSERT_TRUE(registrationBecomes(desktop, agent, step.kind == Step::Kind::armed))
        << "desktopctl hotkeys: " << desktop.ctlOk({"hotkeys"}) << "\n"
        << agent.transcript();
    return;
  case Step::Kind::holdUp:
    ASSERT_TRUE(agent.holdUp()) << "the agent ended\n" << agent.transcript();
    return;
  case Step::Kind::letGo:
    agent.letGo();
    return;
  case Step::Kind::ends:
  case Step::Kind::endsAtOnce:
    // ends allows the full harness deadline; endsAtOnce allows one second, so a slow end fails it.
    expectCleanEnd(agent,
                   step.kind == Step::Kind::ends ? harness::deadline : std::chrono::seconds(1));
    // Tells play not to close the input and wait for the agent a second time.
    ended = true;
    return;
  }
}

} // namespace

std::string ownerID() {
  // The test process's own pid stands for the owner application, so the owner stays alive for the
  // whole test.
  return std::to_string(getpid());
}

void populate(const harness::Desktop& desktop) {
  desktop.ctlOk({"launch", finder, "com.apple.finder", "/System/Library/CoreServices/Finder.app"});
  desktop.ctlOk({"launch", proTools, "com.avid.ProTools", proToolsPath});
  desktop.ctlOk({"launch", ownerID(), "com.example.owner", "/Applications/Owner.app"});
}

harness::Process start(const harness::Desktop& desktop) {
  return desktop.start(harness::chordwatchPath(), {ownerID(), keyCode, modifiers});
}

Step owner(std::string bytes) {
  return {Step::Kind::owner, {}, std::move(bytes)};
}
Step closeInput() {
  return {Step::Kind::closeInput, {}, {}};
}
Step ctl(std::vector<std::string> arguments) {
  return {Step::Kind::ctl, std::move(arguments), {}};
}
Step shows(std::vector<std::string> arguments, std::string printed) {
  return {Step::Kind::shows, std::move(arguments), std::move(printed)};
}
Step press(std::string delivery) {
  return {Step::Kind::press, {"press", keyCode, modifiers}, delivery + "\n"};
}
Step answer(std::string line) {
  return {Step::Kind::answer, {}, std::move(line)};
}
Step silence(harness::Duration period) {
  return {Step::Kind::silence, {}, {}, period};
}
Step armed() {
  return {Step::Kind::armed, {}, {}};
}
Step disarmed() {
  return {Step::Kind::disarmed, {}, {}};
}
Step holdUp() {
  return {Step::Kind::holdUp, {}, {}};
}
Step letGo() {
  return {Step::Kind::letGo, {}, {}};
}
Step ends() {
  return {Step::Kind::ends, {}, {}};
}
Step endsAtOnce() {
  return {Step::Kind::endsAtOnce, {}, {}};
}

void PrintTo(const Scenario& scenario, std::ostream* stream) {
  *stream << scenario.name;
}

// Builds a gtest-legal camel-case name by keeping ASCII letters and digits and dropping every
// other character; the first kept character after a dropped run is uppercased. "pro tools
// frontmost at start" becomes "ProToolsFrontmostAtStart", and a leading blank changes nothing.
std::string nameOf(const testing::TestParamInfo<Scenario>& info) {
  std::string name;
  bool upper = true;
  for (char letter : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(letter))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) : letter;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

void play(const harness::Desktop& desktop, harness::Process& agent,
          const std::vector<Step>& steps) {
  bool ended = false;
  for (std::size_t index = 0; index < steps.size(); ++index) {
    // Failure messages name the step counted from 1.
    SCOPED_TRACE("step " + std::to_string(index + 1));
    playStep(desktop, agent, steps[index], ended);
    // Later steps assume the earlier ones held, so running on would only add follow-on failures.
    if (testing::Test::HasFatalFailure()) {
      return;
    }
  }
  // A scenario without ends() still checks that the agent quits cleanly once its input closes.
  if (!ended) {
    agent.closeInput();
    expectCleanEnd(agent);
  }
}

bool printsWithin(const harness::Desktop& desktop, const std::vector<std::string>& arguments,
                  const std::string& printed) {
  auto end = Clock::now() + harness::deadline;
  // desktopctl is run anew on every poll, every 10 ms, until its output equals the text exactly or
  // the deadline passes.
  while (desktop.ctlOk(arguments) != printed) {
    if (Clock::now() >= end) {
      return false;
    }
    // desktopd announces no change of its world: it is asked again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool registrationBecomes(const harness::Desktop& desktop, const harness::Process& agent,
                         bool registered) {
  // No registration means desktopctl hotkeys prints nothing at all.
  return printsWithin(desktop, {"hotkeys"}, registered ? registrationOf(agent) : "");
}

void expectCleanEnd(harness::Process& agent, harness::Duration timeout) {
  // The optional is empty if the agent has not ended within timeout, and an empty optional never
  // equals 0, so the first check fails.
  std::optional<int> status = agent.wait(timeout);
  EXPECT_EQ(status, 0) << agent.transcript();
  EXPECT_EQ(agent.unreadOutput(), "") << agent.transcript();
  EXPECT_EQ(agent.errorOutput(), "") << agent.transcript();
}

void playScenario(const Scenario& scenario, bool nonBlockingInput) {
  harness::Desktop desktop;
  populate(desktop);
  for (const std::vector<std::string>& command : scenario.setup) {
    desktop.ctlOk(command);
  }
  harness::Options options = desktop.options();
  options.nonBlockingInput = nonBlockingInput;
  // The process is built here rather than by start() so the nonBlockingInput option reaches it.
  harness::Process agent(harness::chordwatchPath(), {ownerID(), keyCode, modifiers}, options);
  play(desktop, agent, scenario.steps);
}

} // namespace agent
