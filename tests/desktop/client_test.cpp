// The virtual backend against a desktopd of the test's own, through desktop_probe: a
// program on desktop.h that answers each command with one line.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stb_image_write.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One request to desktop_probe and the single line it must answer with; the command's words are
// joined by tabs because that is how the probe splits them.
struct Exchange {
  std::string command; // words separated by tabs
  std::string answer;
};

// Drives one desktop_probe process for the whole test. Every method writes to it or reads from it
// in turn, and each failure carries the process transcript so that a wrong answer shows what came
// before it.
class Probe {
public:
  // The options decide which desktopd the probe reaches: a VIRTUAL_DESKTOP socket in the
  // environment, or the test desktop's own options.
  explicit Probe(harness::Options options) : process_(PROBE_PATH, {}, options) {}
  explicit Probe(const harness::Desktop& desktop) : Probe(desktop.options()) {}

  harness::Process& process() { return process_; }

  // The newline ends the command, because the probe reads one command per line. ASSERT_TRUE here
  // leaves only send, not the test, so the read that follows still runs and fails on its own.
  void send(const std::string& command) {
    ASSERT_TRUE(process_.write(command + "\n")) << process_.transcript();
  }

  // Exactly one line is read per command, so a line the probe writes unasked, such as an event or
  // a tick, must be read with expectLine first or it will be taken as this answer. A missing line
  // shows as "(no answer)" in the mismatch.
  std::string ask(const std::string& command) {
    send(command);
    return process_.readLine().value_or("(no answer)");
  }

  // The exchanges run in order and keep going after a mismatch, so a single run reports every
  // wrong answer.
  void expectAnswers(const std::vector<Exchange>& exchanges) {
    for (const Exchange& exchange : exchanges) {
      EXPECT_EQ(ask(exchange.command), exchange.answer) << "command: " << exchange.command << "\n"
                                                        << process_.transcript();
    }
  }

  // For lines the probe writes without being asked: events, ticks and the answer to a request that
  // was sent without reading.
  void expectLine(const std::string& line) {
    EXPECT_EQ(process_.readLine().value_or("(nothing)"), line) << process_.transcript();
  }

  // Closing the input ends the probe; it must end well and write nothing on standard error.
  void expectCleanEnd() {
    process_.closeInput();
    EXPECT_EQ(process_.wait(), 0) << process_.transcript();
    EXPECT_EQ(process_.errorOutput(), "") << process_.transcript();
  }

private:
  harness::Process process_;
};

// A PNG of width by height pixels at path.
void writePng(const std::string& path, int width, int height) {
  // Three bytes of 0x40 per pixel with rows packed tight; for example, 3 by 2 gives 18 bytes and a
  // stride of 9.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3), 0x40);
  ASSERT_NE(stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3), 0);
}

// What a launch answers when no desktopd can be reached.
const std::string unreachable = "launch failed The virtual desktop is unreachable.";

// The socket path has no server behind it. Every query reads as an empty desktop, registering
// fails with -9868, and launching fails, yet the timer still ticks.
TEST(VirtualDesktopClient, WithoutDesktopdTheDesktopReadsEmptyAndTheProgramRunsOn) {
  harness::TempDir folder;
  writePng(folder.file("image.png"), 3, 2);
  folder.writeFile("target.txt", "target");
  harness::Options options;
  options.environment = {"VIRTUAL_DESKTOP=" + folder.file("nobody-serves.sock")};
  options.workingDirectory = folder.path();
  Probe probe(options);

  probe.expectAnswers({
      {"frontmost", "frontmost none"},
      {"app\t1", "app none"},
      {"apps-with\tcom.avid.ProTools", "apps-with"},
      {"screens", "screens"},
      {"observe-activations", "observing activations"},
      {"observe-screens", "observing screens"},
      {"install", "install 0"},
      {"register\t0\t256", "register -9868 none"},
      {"launch\t/usr/bin/open\t-a\t/Applications/Pro Tools.app", unreachable},
      {"icon\timage.png\ttarget.txt", "icon no"},
      {"activate\t1", "activate done"},
      {"timer\t0.05", "timer scheduled"},
  });
  probe.expectLine("tick");
  probe.expectCleanEnd();
}

// Pid 12's bundle differs from 11's only in case, 13 has no path, and 14 has no bundle ("-"). This
// lets the answers below show how each absent field reads.
TEST(VirtualDesktopClient, ReadsTheApplicationsAndScreensOfTheDesktop) {
  harness::Desktop desktop;
  desktop.ctlOk({"launch", "11", "com.avid.ProTools", "/Applications/Pro Tools.app"});
  desktop.ctlOk({"launch", "12", "com.avid.protools", "/B.app"});
  desktop.ctlOk({"launch", "13", "com.avid.ProTools"});
  desktop.ctlOk({"launch", "14", "-"});
  desktop.ctlOk({"launch", "15", "com.avid.ProTools", "/C.app"});
  desktop.ctlOk({"activate", "12"});
  Probe probe(desktop);

  // A known field is written as "=value" and an absent one as "-"; so pid 13, launched without a
  // path, answers "=com.avid.ProTools -".
  probe.expectAnswers({
      {"frontmost", "frontmost 12 =com.avid.protools =/B.app"},
      {"app\t11", "app 11 =com.avid.ProTools =/Applications/Pro Tools.app"},
      {"app\t13", "app 13 =com.avid.ProTools -"},
      {"app\t14", "app 14 - -"},
      {"app\t99", "app none"},
      // Exact and case-sensitive, in launch order.
      {"apps-with\tcom.avid.ProTools", "apps-with 11 13 15"},
      {"apps-with\tcom.avid", "apps-with"},
      {"screens", "screens 0,0,1440,900/0,70,1440,805"},
  });

  // Each screen is a frame and its visible frame joined by "/", and screens are separated by
  // spaces. Fractional and negative origins come back exactly as given.
  desktop.ctlOk({"screens", "--quiet", "0,0,1440,900/0,70,1440,805",
                 "-1920.5,100.25,1920,1080/-1920.5,100.25,1920,1055.75"});
  probe.expectAnswers({{"screens", "screens 0,0,1440,900/0,70,1440,805 "
                                   "-1920.5,100.25,1920,1080/-1920.5,100.25,1920,1055.75"}});
  desktop.ctlOk({"screens", "--quiet"});
  // Once frontmost 12 quits, nothing is frontmost, even though other applications still run.
  desktop.ctlOk({"quit", "12"});
  probe.expectAnswers({{"screens", "screens"}, {"frontmost", "frontmost none"}});
  probe.expectCleanEnd();
}

// How each application came to run reaches the programs as desktopctl launched it; without a
// bundle there is no bundle's executable to run.
TEST(VirtualDesktopClient, ReadsHowEachApplicationCameToRun) {
  harness::Desktop desktop;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"21", "com.example.owner", "/Applications/Owner.app"},
       "started bundle-executable launchservices"},
      {{"--exec", "22", "com.example.owner", "/Applications/Owner.app"},
       "started bundle-executable exec"},
      {{"--other-executable", "23", "com.example.owner", "/Applications/Owner.app"},
       "started other-executable launchservices"},
      {{"--other-executable", "--exec", "24", "com.example.owner", "/Applications/Owner.app"},
       "started other-executable exec"},
      {{"--exec", "--other-executable", "25", "com.example.owner", "/Applications/Owner.app"},
       "started other-executable exec"},
      {{"26", "com.example.tool"}, "started other-executable launchservices"},
      {{"--exec", "27", "-"}, "started other-executable exec"},
  };
  std::vector<Exchange> answers;
  for (const auto& [launch, started] : cases) {
    std::vector<std::string> command{"launch"};
    command.insert(command.end(), launch.begin(), launch.end());
    desktop.ctlOk(command);
    // The pid comes just before the bundle, or before bundle and path when the last argument is a
    // path. With {"--exec", "22", "com.example.owner", "/Applications/Owner.app"}, 4 minus 3 picks
    // "22"; with {"--exec", "27", "-"}, 3 minus 2 picks "27".
    const std::string& pid = launch[launch.size() - (launch.back().starts_with('/') ? 3 : 2)];
    answers.push_back({"started\t" + pid, started});
  }
  Probe probe(desktop);
  probe.expectAnswers(answers);
  probe.expectCleanEnd();
}

TEST(VirtualDesktopClient, EventsArriveInTheOrderTheyHappened) {
  harness::Desktop desktop;
  desktop.ctlOk({"launch", "11", "com.avid.ProTools", "/Applications/Pro Tools.app"});
  desktop.ctlOk({"launch", "12", "com.example.Owner"});
  Probe probe(desktop);
  probe.expectAnswers(
      {{"observe-activations", "observing activations"}, {"observe-screens", "observing screens"}});

  desktop.ctlOk({"activate", "11"});
  desktop.ctlOk({"screens", "0,0,800,600/0,0,800,575"});
  desktop.ctlOk({"activate", "12"});
  // Frontmost already: observers are called all the same.
  desktop.ctlOk({"activate", "12"});
  // One line per change, in the order desktopctl made the changes, including the repeated
  // activation of 12.
  for (const char* line : {"activation", "screen-change", "activation", "activation"}) {
    probe.expectLine(line);
  }
  // The same screens set with --quiet must reach the observers as nothing at all.
  desktop.ctlOk({"screens", "--quiet", "0,0,800,600/0,0,800,575"});
  EXPECT_TRUE(probe.process().quietFor()) << probe.process().transcript();

  // The program's own request: answered first, then observed like any other.
  probe.expectAnswers({{"activate\t11", "activate done"}});
  probe.expectLine("activation");
  probe.expectAnswers(
      {{"frontmost", "frontmost 11 =com.avid.ProTools =/Applications/Pro Tools.app"}});
  EXPECT_EQ(desktop.ctlOk({"activations"}), std::to_string(probe.process().pid()) + " 11 2\n");
  probe.expectCleanEnd();
}

TEST(VirtualDesktopClient, HotKeyPressesReachTheInstalledHandlerWhileRegistered) {
  harness::Desktop desktop;
  Probe probe(desktop);
  // "held" means the registration succeeded, so a press of 0 and 256 is delivered to the handler
  // that install set up.
  probe.expectAnswers({{"install", "install 0"}, {"register\t0\t256", "register 0 held"}});
  EXPECT_EQ(desktop.ctlOk({"press", "0", "256"}), "delivered\n");
  probe.expectLine("pressed");
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), std::to_string(probe.process().pid()) + " 0 256 PROB 1\n");

  // Registering the same key again while it is held gives -9878 and leaves the first registration
  // in place. Only unregister frees the key, and after that a press finds no owner.
  probe.expectAnswers(
      {{"register\t0\t256", "register -9878 none"}, {"unregister", "unregister 0"}});
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), "");
  EXPECT_EQ(desktop.ctlOk({"press", "0", "256"}), "unclaimed\n");
  EXPECT_TRUE(probe.process().quietFor()) << probe.process().transcript();

  // A key that desktopd has reserved is refused with the same code as one already held.
  desktop.ctlOk({"reserve", "1", "256"});
  probe.expectAnswers({{"register\t1\t256", "register -9878 none"}});
  probe.expectCleanEnd();
}

TEST(VirtualDesktopClient, StartsToolsAndSetsIconsThroughTheDesktop) {
  harness::Desktop desktop;
  harness::TempDir work;
  writePng(work.file("image.png"), 3, 2);
  work.writeFile("target.txt", "target");
  work.writeFile("not-an-image.txt", "text");
  harness::Options options = desktop.options();
  options.workingDirectory = work.path();
  Probe probe(options);

  probe.expectAnswers(
      {{"launch\t/usr/bin/open\t-a\t/Applications/Pro Tools.app", "launch started"}});
  // desktopd records each launch's arguments joined by tabs. After fail-launches, a launch answers
  // "launch failed" followed by the given message.
  EXPECT_EQ(desktop.ctlOk({"launches"}), "/usr/bin/open\t-a\t/Applications/Pro Tools.app\n");
  desktop.ctlOk({"fail-launches", "The file “open” doesn’t exist."});
  probe.expectAnswers({{"launch\t/usr/bin/open", "launch failed The file “open” doesn’t exist."}});

  probe.expectAnswers({
      // Relative to the program's working directory.
      {"icon\timage.png\ttarget.txt", "icon yes"},
      {"icon\timage.png\tmissing.txt", "icon no"},
      // An empty path names no file, not the working directory.
      {"icon\timage.png\t", "icon no"},
      {"icon\tnot-an-image.txt\ttarget.txt", "icon no-image"},
  });
  // desktopd reports the icon's size, which matches the 3 by 2 PNG. The folder itself was never
  // given an icon and answers with nothing.
  EXPECT_EQ(desktop.ctlOk({"icon", work.file("target.txt")}), "3x2\n");
  EXPECT_EQ(desktop.ctlOk({"icon", work.path()}), "");
  probe.expectCleanEnd();
}

TEST(VirtualDesktopClient, ALostConnectionWakesTheWaitingRequestAndTheDesktopReadsEmpty) {
  harness::TempDir folder;
  harness::Options options;
  options.environment = {"VIRTUAL_DESKTOP=" + folder.file("desktop.sock")};
  harness::Process desktopd(harness::desktopdPath(), {}, options);
  ASSERT_EQ(desktopd.readLine(), "ready") << desktopd.transcript();
  Probe probe(options);
  probe.expectAnswers({{"install", "install 0"}, {"register\t0\t256", "register 0 held"}});

  // desktopd stops answering, then goes away while the request waits.
  kill(desktopd.pid(), SIGSTOP);
  probe.send("frontmost");
  EXPECT_TRUE(probe.process().quietFor()) << probe.process().transcript();
  kill(desktopd.pid(), SIGKILL);
  EXPECT_EQ(desktopd.wait(), 128 + SIGKILL);
  probe.expectLine("frontmost none");

  // From here on the probe answers as if no desktopd existed, just as in the first test, and its
  // timer still runs.
  probe.expectAnswers({
      {"screens", "screens"},
      {"apps-with\tcom.avid.ProTools", "apps-with"},
      {"register\t1\t256", "register -9868 none"},
      {"launch\t/usr/bin/open\t-a\t/A.app", unreachable},
      {"timer\t0.05", "timer scheduled"},
  });
  probe.expectLine("tick");
  probe.expectCleanEnd();
}

TEST(VirtualDesktopClient, ADesktopdOfAnotherUserIsNotUsed) {
  std::optional<harness::User> other = harness::otherUser();
  if (!other) {
    GTEST_SKIP() << "needs another user";
  }
  // This desktopd runs as the other user. The probe must treat it as absent: it sees no screens,
  // registering fails, and no hot key shows up there.
  harness::Desktop desktop(other);
  harness::Options options;
  options.environment = desktop.environment();
  Probe probe(options);
  probe.expectAnswers({{"screens", "screens"}, {"register\t0\t256", "register -9868 none"}});
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), "");
  probe.expectCleanEnd();
}

} // namespace
