// The shortcut is live exactly while Pro Tools is frontmost and the agent is not paused:
// start-up, activations, presses, pauses and a combination that is taken.

#include "agent_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace agent;

class Arming : public testing::TestWithParam<Scenario> {};

TEST_P(Arming, FollowsTheFrontmostApplicationAndPause) {
  playScenario(GetParam());
}

const std::string unavailable = "ERROR: shortcut is unavailable (-9878)";

INSTANTIATE_TEST_SUITE_P(
    StartUp, Arming,
    testing::Values(
        Scenario{"pro tools frontmost at start",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), armed(), press("delivered"),
                  answer("REGISTER"), silence()}},
        Scenario{"another application frontmost at start",
                 {{"activate", finder}},
                 {answer("READY"), silence(), disarmed(), press("unclaimed"), silence()}},
        Scenario{"nothing frontmost at start",
                 {},
                 {answer("READY"), silence(), disarmed(), press("unclaimed"), silence()}},
        Scenario{"taken combination with pro tools frontmost at start",
                 {{"reserve", keyCode, modifiers}, {"activate", proTools}},
                 {answer(unavailable), answer("READY"), silence(), disarmed()}}),
    nameOf);

INSTANTIATE_TEST_SUITE_P(
    Activations, Arming,
    testing::Values(
        Scenario{"the typical road",
                 {{"activate", finder}},
                 {answer("READY"), ctl({"activate", proTools}), answer("ACTIVE"),
                  press("delivered"), answer("REGISTER"), owner("ACTIVATE\n"), disarmed(),
                  shows({"frontmost"}, ownerID() + " com.example.owner\n"), silence(),
                  owner("RETURN\n"), answer("RETURN_REQUESTED"), answer("ACTIVE"),
                  press("delivered"), answer("REGISTER"), closeInput(), ends()}},
        Scenario{"pro tools comes to the front and stays armed",
                 {{"activate", finder}},
                 {answer("READY"), ctl({"activate", proTools}), answer("ACTIVE"), armed(),
                  ctl({"activate", proTools}), silence(), armed(), press("delivered"),
                  answer("REGISTER"), press("delivered"), answer("REGISTER")}},
        Scenario{"another application comes to the front while armed",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), ctl({"activate", finder}), disarmed(),
                  silence(), press("unclaimed"), silence(), ctl({"activate", proTools}),
                  answer("ACTIVE"), armed()}},
        Scenario{"another application comes to the front while disarmed",
                 {{"activate", finder}},
                 {answer("READY"), ctl({"activate", ownerID()}), silence(),
                  ctl({"activate", finder}), silence(), disarmed()}},
        Scenario{"a press once pro tools is no longer frontmost",
                 // Quitting the frontmost application activates none, so the shortcut
                 // stays registered and the press reaches the agent.
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), ctl({"quit", proTools}),
                  shows({"frontmost"}, ""), armed(), press("delivered"), silence()}},
        Scenario{"an application without a bundle identifier",
                 {{"launch", "777", "-"}, {"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), ctl({"activate", "777"}), disarmed(),
                  silence(), ctl({"activate", proTools}), answer("ACTIVE")}}),
    nameOf);

INSTANTIATE_TEST_SUITE_P(
    PauseAndResume, Arming,
    testing::Values(
        Scenario{"pause while armed is silent and resume arms again",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("PAUSE\n"), disarmed(), silence(),
                  press("unclaimed"), silence(), owner("RESUME\n"), answer("ACTIVE"),
                  press("delivered"), answer("REGISTER")}},
        Scenario{"the pause is not counted",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("PAUSE\n"), disarmed(), owner("PAUSE\n"),
                  silence(), owner("RESUME\n"), answer("ACTIVE"), armed()}},
        Scenario{"resume while armed writes nothing",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("RESUME\n"), silence(), armed(),
                  owner("RESUME\nRESUME\n"), silence(), armed()}},
        Scenario{"resume while another application is frontmost writes nothing",
                 {{"activate", finder}},
                 {answer("READY"), owner("PAUSE\n"), owner("RESUME\n"), silence(), disarmed(),
                  ctl({"activate", proTools}), answer("ACTIVE")}},
        Scenario{"pause while disarmed keeps pro tools from arming it",
                 {{"activate", finder}},
                 {answer("READY"), owner("PAUSE\n"), silence(), ctl({"activate", proTools}),
                  silence(), disarmed(), press("unclaimed"), owner("RESUME\n"), answer("ACTIVE"),
                  armed()}},
        Scenario{"carriage return and line feed end a command too",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("PAUSE\r\n"), disarmed(),
                  owner("RESUME\r\n"), answer("ACTIVE"), armed()}},
        Scenario{"several commands in one write are carried out in order",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), owner("PAUSE\nRESUME\nPAUSE\nRESUME\n"),
                  answer("ACTIVE"), answer("ACTIVE"), silence(), armed(), owner("RESUME\nPAUSE\n"),
                  disarmed(), silence()}}),
    nameOf);

INSTANTIATE_TEST_SUITE_P(TakenCombination, Arming,
                         testing::Values(Scenario{
                             "every attempt on a taken combination writes its error",
                             {{"reserve", keyCode, modifiers}, {"activate", finder}},
                             {answer("READY"),
                              ctl({"activate", proTools}),
                              answer(unavailable),
                              ctl({"activate", proTools}),
                              answer(unavailable),
                              owner("RESUME\n"),
                              answer(unavailable),
                              owner("PAUSE\n"),
                              silence(),
                              owner("RESUME\n"),
                              answer(unavailable),
                              ctl({"activate", finder}),
                              silence(),
                              ctl({"activate", proTools}),
                              answer(unavailable),
                              disarmed(),
                              ctl({"release", keyCode, modifiers}),
                              silence(),
                              ctl({"activate", proTools}),
                              answer("ACTIVE"),
                              armed()}}),
                         nameOf);

// What waited while the agent was held up is judged when it is handled: each activation by
// the application that is frontmost then, not by the one it named, and each press on its own.
INSTANTIATE_TEST_SUITE_P(
    HeldUp, Arming,
    testing::Values(
        Scenario{"pro tools then the owner activated while held up arm nothing",
                 {{"activate", ownerID()}},
                 {answer("READY"), holdUp(), ctl({"activate", proTools}),
                  ctl({"activate", ownerID()}), letGo(), silence(), disarmed(),
                  ctl({"activate", proTools}), answer("ACTIVE"), silence(), armed()}},
        Scenario{"another application then pro tools activated while held up stay armed",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), holdUp(), ctl({"activate", finder}),
                  ctl({"activate", proTools}), letGo(), silence(), armed(), press("delivered"),
                  answer("REGISTER")}},
        Scenario{"pro tools activated three times while held up arms once",
                 {{"activate", ownerID()}},
                 {answer("READY"), holdUp(), ctl({"activate", proTools}),
                  ctl({"activate", proTools}), ctl({"activate", proTools}), letGo(),
                  answer("ACTIVE"), silence(), armed(), press("delivered"), answer("REGISTER")}},
        Scenario{"every press made while held up is reported",
                 {{"activate", proTools}},
                 {answer("ACTIVE"), answer("READY"), holdUp(), press("delivered"),
                  press("delivered"), press("delivered"), press("delivered"), press("delivered"),
                  letGo(), answer("REGISTER"), answer("REGISTER"), answer("REGISTER"),
                  answer("REGISTER"), answer("REGISTER"), silence(), armed()}}),
    nameOf);

// The agent's input as a pipe whose both ends the test holds, so that it can tell when the
// agent has read all that was written.
class WatchedInput {
public:
  WatchedInput() {
    if (pipe(ends_) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // Only the agent gets it, as its standard input; no other child may hold it open.
    for (int fd : ends_) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ~WatchedInput() {
    for (int fd : ends_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  WatchedInput(const WatchedInput&) = delete;
  WatchedInput& operator=(const WatchedInput&) = delete;

  int readEnd() const { return ends_[0]; }
  void write(std::string_view bytes) {
    EXPECT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

  // True once nothing written is left in the pipe, within the deadline.
  bool readByAgent() const {
    auto end = std::chrono::steady_clock::now() + harness::deadline;
    int left = 0;
    while (ioctl(ends_[0], FIONREAD, &left) == 0 && left > 0) {
      if (std::chrono::steady_clock::now() >= end) {
        return false;
      }
      // The pipe announces no read: it is looked at again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return left == 0;
  }

private:
  int ends_[2] = {-1, -1};
};

// A child of this process, stopped for as long as this is held or until letGo().
class StoppedChild {
public:
  explicit StoppedChild(pid_t pid) : pid_(pid) {
    int waitStatus = 0;
    stopped_ = kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &waitStatus, WUNTRACED) == pid_ &&
               WIFSTOPPED(waitStatus);
  }
  ~StoppedChild() { letGo(); }
  StoppedChild(const StoppedChild&) = delete;
  StoppedChild& operator=(const StoppedChild&) = delete;

  bool stopped() const { return stopped_; }
  void letGo() {
    if (stopped_) {
      kill(pid_, SIGCONT);
      stopped_ = false;
    }
  }

private:
  pid_t pid_;
  bool stopped_ = false;
};

// A press that desktopd delivered while the shortcut was still registered, but that reaches
// the agent only after "PAUSE" waits on its main thread, is handled after "PAUSE" and writes
// nothing: the handler itself looks at the pause. The order is made, not hoped for: desktopd
// is stopped before "PAUSE" is written, so that the agent cannot unregister; once the agent
// has read a line after "PAUSE", "PAUSE" has been handed to the main thread; the agent is then
// stopped while desktopd, let go, takes the press and sends it, so that the press reaches the
// agent behind "PAUSE" and before any unregistration.
TEST(PausedPress, APressThatWaitedBehindPauseWritesNothing) {
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"activate", proTools});
  WatchedInput input;
  harness::Options options = desktop.options();
  options.inputFrom = input.readEnd();
  harness::Process agent(harness::chordwatchPath(), {ownerID(), keyCode, modifiers}, options);
  ASSERT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  ASSERT_EQ(agent.readLine(), "READY") << agent.transcript();
  ASSERT_TRUE(registrationBecomes(desktop, agent, true));

  StoppedChild desktopd(desktop.pid());
  ASSERT_TRUE(desktopd.stopped());
  input.write("PAUSE\n");
  ASSERT_TRUE(input.readByAgent()) << agent.transcript();
  // Not a command: read only once every line before it was handed over.
  input.write("\n");
  ASSERT_TRUE(input.readByAgent()) << agent.transcript();
  ASSERT_TRUE(agent.holdUp()) << agent.transcript();
  harness::Options pressOptions = desktop.options();
  pressOptions.inputPipe = false;
  harness::Process press(harness::desktopctlPath(), {"press", keyCode, modifiers}, pressOptions);
  desktopd.letGo();
  EXPECT_EQ(press.readLine(), "delivered") << press.transcript();
  EXPECT_EQ(press.wait(), 0) << press.transcript();
  agent.letGo();

  EXPECT_TRUE(agent.quietFor()) << agent.transcript();
  EXPECT_TRUE(registrationBecomes(desktop, agent, false));
  input.write("RESUME\n");
  EXPECT_EQ(agent.readLine(), "ACTIVE") << agent.transcript();
  EXPECT_EQ(desktop.ctlOk({"press", keyCode, modifiers}), "delivered\n");
  EXPECT_EQ(agent.readLine(), "REGISTER") << agent.transcript();
  input.close();
  expectCleanEnd(agent);
}

// Applications whose identifiers merely resemble Pro Tools' never arm the shortcut.
class LookAlike : public testing::TestWithParam<std::string> {};

TEST_P(LookAlike, IsNotProTools) {
  const std::string lookAlike = "600";
  harness::Desktop desktop;
  populate(desktop);
  desktop.ctlOk({"launch", lookAlike, GetParam(), "/Applications/Look-alike.app"});
  desktop.ctlOk({"activate", lookAlike});
  harness::Process agent = start(desktop);
  play(desktop, agent,
       {answer("READY"), silence(), disarmed(), ctl({"activate", proTools}), answer("ACTIVE"),
        ctl({"activate", lookAlike}), disarmed(), silence(), press("unclaimed"), silence()});
}

INSTANTIATE_TEST_SUITE_P(Identifiers, LookAlike,
                         testing::Values("com.avid.protools", "COM.AVID.PROTOOLS",
                                         "com.avid.Protools", "com.avid.ProTools2",
                                         "com.avid.ProTools.helper", "xcom.avid.ProTools",
                                         " com.avid.ProTools", "com.avid.ProTools ",
                                         "com.avid.ProTool", "com.avid", ""));

} // namespace
