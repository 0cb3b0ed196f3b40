// desktopctl end to end: each command against a desktopd of the test's own, its exact output
// and exit status; bad command lines; no desktopd.

#include "as_user.h"
#include "harness.h"
#include "raw_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <unistd.h>

namespace {

using harness::Result;
using wire::Fields;

// The process id of this test as text. Requests sent over a RawClient come from this process, so
// the activations, opens and hotkeys listings begin their entries with this value.
std::string pidText() {
  return std::to_string(getpid());
}

// desktopctl refused: status 1, nothing on standard output, one line on standard error.
void expectRefused(const Result& result, const std::string& why) {
  EXPECT_EQ(result.status, 1) << result.describe();
  EXPECT_EQ(result.out, "") << result.describe();
  // Line feeds are counted apart from the exact comparison below, so a message that runs over
  // several lines fails with its own clear expectation.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.describe();
  EXPECT_EQ(result.err, "desktopctl: " + why + "\n") << result.describe();
}

// Each test gets its own harness::Desktop, so no launched application, registration, recorded
// start or setting carries over from one test to the next. The tests rely on this whenever they
// expect an empty listing first.
class DesktopctlTest : public testing::Test {
protected:
  // Returns only the standard output of a run through ctlOk. Tests that expect a refusal call
  // desktop.ctl instead, which returns the whole Result with status and standard error.
  std::string ctl(const std::vector<std::string>& arguments) { return desktop.ctlOk(arguments); }

  // Runs desktopctl in folder.
  Result ctlIn(const std::string& folder, const std::vector<std::string>& arguments) {
    // The desktop's own options are copied so that desktopctl still reaches this test's desktopd;
    // only the working directory changes. A relative path given to icon is then resolved against
    // folder.
    harness::Options options = desktop.options();
    options.workingDirectory = folder;
    return harness::run(harness::desktopctlPath(), arguments, options);
  }

  harness::Desktop desktop;
};

TEST_F(DesktopctlTest, PingAnswersPong) {
  EXPECT_EQ(ctl({"ping"}), "pong\n");
}

TEST_F(DesktopctlTest, AppsListsApplicationsInLaunchOrderWithDashForNone) {
  // With no applications, apps prints nothing at all, not even an empty line. A successful launch
  // prints nothing either.
  EXPECT_EQ(ctl({"apps"}), "");
  EXPECT_EQ(ctl({"launch", "501", "com.apple.finder", "/System/Library/CoreServices/Finder.app"}),
            "");
  // A bundle id of "-" means none. An omitted path prints as "-" as well, so entry 502 shows as
  // "502 - -".
  EXPECT_EQ(ctl({"launch", "502", "-"}), "");
  EXPECT_EQ(ctl({"launch", "503", "com.avid.ProTools", "/Applications/Avid/Pro Tools.app"}), "");
  EXPECT_EQ(ctl({"launch", "504", "-", "/Applications/No Identifier.app"}), "");
  // Entries come in launch order, one per line, as pid, bundle id and path separated by single
  // spaces. A path with spaces, such as the Pro Tools one, is printed unchanged as the rest of its
  // line.
  EXPECT_EQ(ctl({"apps"}), "501 com.apple.finder /System/Library/CoreServices/Finder.app\n"
                           "502 - -\n"
                           "503 com.avid.ProTools /Applications/Avid/Pro Tools.app\n"
                           "504 - /Applications/No Identifier.app\n");

  // A launch under a running process id replaces that application where it stands.
  ctl({"launch", "502", "com.example.Editor", "/Applications/Editor.app"});
  // Relaunching 502 swaps in the new id and path but keeps it second, between 501 and 503, rather
  // than moving it to the end.
  EXPECT_EQ(ctl({"apps"}), "501 com.apple.finder /System/Library/CoreServices/Finder.app\n"
                           "502 com.example.Editor /Applications/Editor.app\n"
                           "503 com.avid.ProTools /Applications/Avid/Pro Tools.app\n"
                           "504 - /Applications/No Identifier.app\n");
}

TEST_F(DesktopctlTest, ActivateMakesFrontmostAndQuitOfTheFrontmostLeavesNone) {
  ctl({"launch", "501", "com.apple.finder", "/System/Library/CoreServices/Finder.app"});
  ctl({"launch", "502", "-"});
  ctl({"launch", "503", "com.avid.ProTools", "/Applications/Avid/Pro Tools.app"});
  // Launching does not make an application frontmost. Until something is activated, frontmost
  // prints nothing although three applications run.
  EXPECT_EQ(ctl({"frontmost"}), "");

  ctl({"activate", "503"});
  // frontmost prints only the pid and the bundle id, never the path. An application without an id
  // shows "-", as 502 does below.
  EXPECT_EQ(ctl({"frontmost"}), "503 com.avid.ProTools\n");
  ctl({"activate", "502"});
  EXPECT_EQ(ctl({"frontmost"}), "502 -\n");

  ctl({"quit", "501"});
  // Quitting an application that is not frontmost leaves the frontmost one as it was.
  EXPECT_EQ(ctl({"frontmost"}), "502 -\n");
  ctl({"quit", "502"});
  // Once the frontmost application quits, none takes its place. Frontmost prints nothing although
  // 503 still runs, as the apps listing confirms.
  EXPECT_EQ(ctl({"frontmost"}), "");
  EXPECT_EQ(ctl({"apps"}), "503 com.avid.ProTools /Applications/Avid/Pro Tools.app\n");
}

TEST_F(DesktopctlTest, RefusalsExitOneWithTheReason) {
  // One application is launched first so that the final apps check shows the refusals changed
  // nothing, and a refused quit removed no other entry.
  ctl({"launch", "501", "-"});
  struct Case {
    std::vector<std::string> arguments;
    std::string why;
  };
  // Pid 9 was never launched, and the combination 1 2 was never reserved. Each case has to end in
  // status 1 with exactly its reason.
  const Case cases[] = {
      {{"quit", "9"}, "no application with process id 9"},
      {{"activate", "9"}, "no application with process id 9"},
      {{"release", "1", "2"}, "the combination 1 2 is not reserved"},
  };
  for (const Case& refused : cases) {
    // Names the command in any failure message, since all the cases share one loop.
    SCOPED_TRACE(refused.arguments.front());
    expectRefused(desktop.ctl(refused.arguments), refused.why);
  }
  EXPECT_EQ(ctl({"apps"}), "501 - -\n");
}

TEST_F(DesktopctlTest, ActivateCallsEveryObserverAlsoWhenFrontmostAlready) {
  RawClient first(desktop.socketPath());
  RawClient second(desktop.socketPath());
  ASSERT_EQ(first.ask({"observe", "activations"}), Fields{"ok"});
  ASSERT_EQ(second.ask({"observe", "activations"}), Fields{"ok"});
  // Launched with an id but no path. Both observers subscribe before the launch, so activation
  // events are the only lines they can receive.
  ctl({"launch", "503", "com.avid.ProTools"});

  ctl({"activate", "503"});
  ctl({"activate", "503"});
  // Two activations of an application that is already frontmost still give two events to each
  // observer. quietFor then checks that no third event follows.
  for (RawClient* observer : {&first, &second}) {
    EXPECT_EQ(observer->readLine(), (Fields{"event", "activated", "503"}));
    EXPECT_EQ(observer->readLine(), (Fields{"event", "activated", "503"}));
    EXPECT_TRUE(observer->quietFor());
  }
}

TEST_F(DesktopctlTest, ScreensReplacesTheListExactlyAndTellsObserversUnlessQuiet) {
  RawClient observer(desktop.socketPath());
  RawClient reader(desktop.socketPath());
  ASSERT_EQ(observer.ask({"observe", "screens"}), Fields{"ok"});
  // Before any screens command, get-screens answers a starting list: a count of 1, then eight
  // numbers for the screen, its frame followed by its visible frame.
  EXPECT_EQ(reader.ask({"get-screens"}),
            (Fields{"ok", "1", "0", "0", "1440", "900", "0", "70", "1440", "805"}));

  // Each argument is one screen in the order frame/visible frame. Signs and fractions are read as
  // numbers, so "+0.5" comes back as "0.5" and "874.5" keeps its fraction.
  ctl({"screens", "0,0,1440,900/0,70,1440,874.5", "-1920,+0.5,1920,1080/-1920,0,1920,1055"});
  // The event only says that the list changed; it carries no screens, so observers have to ask
  // with get-screens.
  EXPECT_EQ(observer.readLine(), (Fields{"event", "screens"}));
  EXPECT_EQ(reader.ask({"get-screens"}),
            (Fields{"ok", "2", "0", "0", "1440", "900", "0", "70", "1440", "874.5", "-1920", "0.5",
                    "1920", "1080", "-1920", "0", "1920", "1055"}));

  // With --quiet the list is still replaced in full, but no event goes out. quietFor checks that
  // the observer stays silent.
  ctl({"screens", "--quiet", "0,0,800,600/0,0,800,575.25"});
  EXPECT_TRUE(observer.quietFor());
  EXPECT_EQ(reader.ask({"get-screens"}),
            (Fields{"ok", "1", "0", "0", "800", "600", "0", "0", "800", "575.25"}));

  // With no screen arguments the list becomes empty: the count is 0 with nothing after it. This
  // change is announced again because --quiet was not given.
  ctl({"screens"});
  EXPECT_EQ(observer.readLine(), (Fields{"event", "screens"}));
  EXPECT_EQ(reader.ask({"get-screens"}), (Fields{"ok", "0"}));
}

TEST_F(DesktopctlTest, IconShowsTheSizeSetOnAPathMadeAbsolute) {
  const harness::TempDir& folder = desktop.folder();
  std::string target = folder.writeFile("target.txt", "text");
  RawClient badgestamp(desktop.socketPath());
  // set-icon takes an absolute path, a width and a height, and answers "yes" when the icon is
  // recorded. The second call records the folder itself, given with a trailing slash.
  ASSERT_EQ(badgestamp.ask({"set-icon", target, "64", "32"}), (Fields{"ok", "yes"}));
  ASSERT_EQ(badgestamp.ask({"set-icon", folder.path() + "/", "16", "16"}), (Fields{"ok", "yes"}));

  struct Case {
    std::string path;
    std::string printed;
  };
  // Every spelling of the target resolves to the one recorded entry, whether it is absolute,
  // relative, dotted or has a doubled slash. "." and the bare folder path both reach the size
  // recorded for the slashed folder. A path without an icon prints nothing and still exits 0.
  const Case cases[] = {
      {target, "64x32\n"},
      {"target.txt", "64x32\n"},
      {"./target.txt", "64x32\n"},
      {folder.path() + "//target.txt", "64x32\n"},
      {".", "16x16\n"},
      {folder.path(), "16x16\n"},
      {"other.txt", ""},
  };
  for (const Case& icon : cases) {
    // Runs from inside folder, so the relative cases resolve there.
    Result result = ctlIn(folder.path(), {"icon", icon.path});
    EXPECT_EQ(result.status, 0) << icon.path << ": " << result.describe();
    EXPECT_EQ(result.out, icon.printed) << icon.path;
    EXPECT_EQ(result.err, "") << icon.path;
  }
}

TEST_F(DesktopctlTest, SetIconAnswersNoForAMissingFileAndRecordsNothing) {
  // Names a file in the desktop's folder that the test never writes.
  std::string missing = desktop.folder().file("missing.txt");
  RawClient badgestamp(desktop.socketPath());
  EXPECT_EQ(badgestamp.ask({"set-icon", missing, "64", "64"}), (Fields{"ok", "no"}));
  // The refused set-icon recorded nothing, so icon prints nothing for that path.
  EXPECT_EQ(ctl({"icon", missing}), "");
  // Devices and pipes are no files or folders, however writable.
  std::string fifo = desktop.folder().file("pipe");
  // The mode lets everyone write the pipe, subject to the umask. The check is that writability
  // alone does not make a pipe count as a file or folder.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  for (const std::string& special : {std::string("/dev/null"), fifo}) {
    EXPECT_EQ(badgestamp.ask({"set-icon", special, "64", "64"}), (Fields{"ok", "no"})) << special;
    EXPECT_EQ(ctl({"icon", special}), "") << special;
  }
  // The client makes the path absolute; a relative one is a malformed request.
  std::optional<Fields> relative = badgestamp.ask({"set-icon", "missing.txt", "64", "64"});
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->front(), "error");
}

TEST_F(DesktopctlTest, SetIconAnswersNoForAFileTheUserMayNotWrite) {
  std::optional<harness::User> other = harness::otherUser();
  if (!other) {
    GTEST_SKIP() << "no other user to run as";
  }
  harness::Desktop desktopOfOther(other);
  // Both files are written by this process and belong to its user. locked stays mode 0644, so the
  // other user may read it but not write it. open is handed to the other user with chown, which
  // needs privilege, as does running as another user.
  std::string locked = desktopOfOther.folder().writeFile("locked.txt", "text");
  std::string open = desktopOfOther.folder().writeFile("open.txt", "text");
  chmod(locked.c_str(), 0644);
  chown(open.c_str(), other->uid, other->gid);
  std::string socket = desktopOfOther.socketPath();
  // runAsUser runs the lambda as the other user and returns its int. Each expected answer sets one
  // bit: 1 when locked is refused and 2 when open is taken, so 3 means both held. If only the
  // refusal held, answers would be 1.
  int answers = runAsUser(*other, [&] {
    RawClient badgestamp(socket);
    bool lockedRefused = badgestamp.ask({"set-icon", locked, "8", "8"}) == Fields{"ok", "no"};
    bool openTaken = badgestamp.ask({"set-icon", open, "8", "8"}) == Fields{"ok", "yes"};
    return (lockedRefused ? 1 : 0) | (openTaken ? 2 : 0);
  });
  EXPECT_EQ(answers, 3);
  // Only the file the user could write has a recorded size.
  EXPECT_EQ(desktopOfOther.ctlOk({"icon", locked}), "");
  EXPECT_EQ(desktopOfOther.ctlOk({"icon", open}), "8x8\n");
}

TEST_F(DesktopctlTest, LaunchesListsEveryToolStartWithFailuresAsSet) {
  RawClient chordwatch(desktop.socketPath());
  // A start-tool request gives the program, then the count of arguments, then the arguments. Here
  // "2" covers "-a" and the bundle path.
  Fields open{"start-tool", "/usr/bin/open", "2", "-a", "/Applications/Avid/Pro Tools.app"};
  EXPECT_EQ(chordwatch.ask(open), (Fields{"ok", "started"}));

  // From now on every start fails with this description, whatever the program, and it is still
  // recorded.
  ctl({"fail-launches", "The file couldn't be opened."});
  EXPECT_EQ(chordwatch.ask(open), (Fields{"ok", "failed", "The file couldn't be opened."}));
  EXPECT_EQ(chordwatch.ask({"start-tool", "/bin/true", "0"}),
            (Fields{"ok", "failed", "The file couldn't be opened."}));
  // An empty description does not turn failures off. Starts still fail, only with an empty text.
  ctl({"fail-launches", ""});
  EXPECT_EQ(chordwatch.ask({"start-tool", "/bin/true", "0"}), (Fields{"ok", "failed", ""}));
  // Only fail-launches with no argument turns failures off again.
  ctl({"fail-launches"});
  // The count of 2 covers a trailing empty argument. In the listing it shows as a tab at the end
  // of the line.
  EXPECT_EQ(chordwatch.ask({"start-tool", "/bin/echo", "2", "two words", ""}),
            (Fields{"ok", "started"}));

  // All five starts are listed, the failed ones too. Each is one line of the program and its
  // arguments separated by tabs.
  EXPECT_EQ(ctl({"launches"}), "/usr/bin/open\t-a\t/Applications/Avid/Pro Tools.app\n"
                               "/usr/bin/open\t-a\t/Applications/Avid/Pro Tools.app\n"
                               "/bin/true\n"
                               "/bin/true\n"
                               "/bin/echo\ttwo words\t\n");
}

// Each entry stays one line however its texts read: backslash, tab, line feed and carriage
// return are escaped, and a tab still parts one argument from the next; so in every listing,
// the open requests' bundle paths too.
TEST_F(DesktopctlTest, PrintsBackslashTabLineFeedAndCarriageReturnInsideATextEscaped) {
  RawClient chordwatch(desktop.socketPath());
  // In this source, "\\t" is a backslash followed by the letter t, not a tab. It appears in two
  // arguments so the listing can be checked to keep it apart from a real tab.
  Fields start{"start-tool",     "/opt/odd\\tools/run\n", "4", "a\tb", "line\nfeed",
               "back\\slash\\t", "return\r\nACTIVE"};
  EXPECT_EQ(chordwatch.ask(start), (Fields{"ok", "started"}));
  // A literal backslash prints as two backslashes, and a real tab inside a text prints as a
  // backslash and t. The tabs that still appear separate the arguments, so every entry stays on
  // one line.
  EXPECT_EQ(ctl({"launches"}), "/opt/odd\\\\tools/run\\n\ta\\tb\tline\\nfeed\tback\\\\slash\\\\t\t"
                               "return\\r\\nACTIVE\n");

  ctl({"launch", "501", "com.example.tab\tid\r", "/Applications/Tab\tand\nFeed\r.app"});
  ctl({"launch", "502", "-", "/Applications/Back\\slash.app"});
  // apps escapes ids and paths the same way, although its own separator is a space.
  EXPECT_EQ(ctl({"apps"}), "501 com.example.tab\\tid\\r /Applications/Tab\\tand\\nFeed\\r.app\n"
                           "502 - /Applications/Back\\\\slash.app\n");
  ctl({"activate", "501"});
  EXPECT_EQ(ctl({"frontmost"}), "501 com.example.tab\\tid\\r\n");

  // The path holds a backslash directly before a tab. It prints as two backslashes and then
  // backslash t, so the two characters can still be told apart.
  EXPECT_EQ(chordwatch.ask({"open-application", "/Applications/Odd\\\tOne\n\r.app"}), Fields{"ok"});
  // Each open request is listed as the requester's pid and the bundle path.
  EXPECT_EQ(ctl({"opens"}), pidText() + " /Applications/Odd\\\\\\tOne\\n\\r.app\n");
}

TEST_F(DesktopctlTest, ActivationsListsEachRequestWithItsRequester) {
  ctl({"launch", "503", "com.avid.ProTools"});
  RawClient chordwatch(desktop.socketPath());
  EXPECT_EQ(ctl({"activations"}), "");
  // A program's activate carries the target pid and a second number. The request is recorded as
  // requester pid, target pid and that number, in request order.
  EXPECT_EQ(chordwatch.ask({"activate", "503", "2"}), Fields{"ok"});
  // Pid 9999 runs no application, yet the request is answered "ok" and recorded.
  EXPECT_EQ(chordwatch.ask({"activate", "9999", "0"}), Fields{"ok"});
  EXPECT_EQ(ctl({"activations"}), pidText() + " 503 2\n" + pidText() + " 9999 0\n");
  // desktopctl's own activate is not a program's request.
  ctl({"activate", "503"});
  EXPECT_EQ(ctl({"activations"}), pidText() + " 503 2\n" + pidText() + " 9999 0\n");
}

// Refused activation requests are recorded and change nothing; an open request brings the
// application with that bundle forward all the same, after its reply, and is recorded apart.
TEST_F(DesktopctlTest, RefusedActivationsChangeNothingAndOpensBringTheBundleForward) {
  // 504 and 505 share one bundle id and path, so the test can see which of them an open request
  // brings forward. 503 is made frontmost before refusing starts.
  ctl({"launch", "503", "com.avid.ProTools", "/Applications/Pro Tools.app"});
  ctl({"launch", "504", "com.example.owner", "/Applications/Owner.app"});
  ctl({"launch", "505", "com.example.owner", "/Applications/Owner.app"});
  ctl({"activate", "503"});
  RawClient chordwatch(desktop.socketPath());
  ASSERT_EQ(chordwatch.ask({"observe", "activations"}), Fields{"ok"});
  EXPECT_EQ(ctl({"opens"}), "");

  ctl({"refuse-activations", "on"});
  // With refusal on, the request is still answered "ok" and recorded, but no event goes out and
  // the frontmost application stays the same.
  EXPECT_EQ(chordwatch.ask({"activate", "504", "2"}), Fields{"ok"});
  EXPECT_TRUE(chordwatch.quietFor());
  EXPECT_EQ(ctl({"frontmost"}), "503 com.avid.ProTools\n");
  EXPECT_EQ(ctl({"activations"}), pidText() + " 504 2\n");

  // The first in launch order with that bundle comes forward; a bundle that none has, none.
  EXPECT_EQ(chordwatch.ask({"open-application", "/Applications/Owner.app"}), Fields{"ok"});
  // ask returns the "ok" reply first, and the event follows on the same connection. An open is
  // acted on after its reply even while activations are refused, and 504 wins over 505 by launch
  // order.
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "activated", "504"}));
  EXPECT_EQ(chordwatch.ask({"open-application", "/Applications/None.app"}), Fields{"ok"});
  EXPECT_TRUE(chordwatch.quietFor());
  EXPECT_EQ(ctl({"frontmost"}), "504 com.example.owner\n");
  // Both open requests are listed, including the one whose bundle no application has.
  EXPECT_EQ(ctl({"opens"}),
            pidText() + " /Applications/Owner.app\n" + pidText() + " /Applications/None.app\n");
  // A start of open -a is never refused, nor is desktopctl's own activate, the user's.
  EXPECT_EQ(
      chordwatch.ask({"start-tool", "/usr/bin/open", "2", "-a", "/Applications/Pro Tools.app"}),
      (Fields{"ok", "started"}));
  // The open -a start brings 503 forward because its bundle path is running, even while refusal is
  // on.
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "activated", "503"}));
  ctl({"activate", "504"});
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "activated", "504"}));

  // With refusal off, a program's activate brings its application forward again and the event
  // follows the reply.
  ctl({"refuse-activations", "off"});
  EXPECT_EQ(chordwatch.ask({"activate", "505", "0"}), Fields{"ok"});
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "activated", "505"}));
  EXPECT_EQ(ctl({"frontmost"}), "505 com.example.owner\n");
  // Only the two program activate requests are listed here. Open requests, tool starts and
  // desktopctl's activate do not appear among activations.
  EXPECT_EQ(ctl({"activations"}), pidText() + " 504 2\n" + pidText() + " 505 0\n");
}

TEST_F(DesktopctlTest, HotkeysListsEachRegistrationAndPressTellsWhetherOneTookIt) {
  RawClient chordwatch(desktop.socketPath());
  EXPECT_EQ(ctl({"hotkeys"}), "");
  // A press that nobody has registered prints "unclaimed", and it is still a success.
  EXPECT_EQ(ctl({"press", "0", "256"}), "unclaimed\n");
  // 1128813124 is 'CHRD'. A code with a byte that is no visible character shows in hexadecimal.
  ASSERT_EQ(chordwatch.ask({"register", "0", "256", "1128813124", "1"}), (Fields{"ok", "0", "1"}));
  // All-ones 32-bit values are accepted for keycode, modifiers and id. A zero signature has no
  // visible character, so it prints in hexadecimal.
  ASSERT_EQ(chordwatch.ask({"register", "4294967295", "4294967295", "0", "0"}),
            (Fields{"ok", "0", "2"}));
  ASSERT_EQ(chordwatch.ask({"register", "1", "0", "1128813088", "4294967295"}),
            (Fields{"ok", "0", "3"}));
  // Each registration prints the owner's pid, then keycode, modifiers, signature and the id the
  // client gave, not the number desktopd assigned.
  EXPECT_EQ(ctl({"hotkeys"}), pidText() + " 0 256 CHRD 1\n" + pidText() +
                                  " 4294967295 4294967295 0x00000000 0\n" + pidText() +
                                  " 1 0 0x43485220 4294967295\n");
  EXPECT_EQ(ctl({"press", "0", "256"}), "delivered\n");
  // The event carries the number desktopd assigned in its reply. In this test it equals the id,
  // both being 1.
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "hotkey", "1"}));
  // Only the exact combination is claimed; modifiers 257 instead of 256 finds nobody.
  EXPECT_EQ(ctl({"press", "0", "257"}), "unclaimed\n");
  EXPECT_TRUE(chordwatch.quietFor());
}

TEST_F(DesktopctlTest, BadCommandLinesExitTwoWithAUsageLine) {
  // Commands are case-sensitive. A pid must be a plain positive decimal that fits a signed 32-bit
  // int, so 0, -1, +1 and 2147483648 are rejected. Options go before the pid, each at most once,
  // and only with their full names. A screen needs exactly four numbers on each side of the slash
  // and no exponent. --quiet goes first and only once. icon needs one non-empty path, and
  // refuse-activations takes only on or off.
  const std::vector<std::vector<std::string>> cases = {
      {"dance"},
      {"PING"},
      {"--help"},
      {""},
      {"ping", "x"},
      {"launch"},
      {"launch", "501"},
      {"launch", "0", "x"},
      {"launch", "-1", "x"},
      {"launch", "+1", "x"},
      {"launch", "abc", "x"},
      {"launch", "2147483648", "x"},
      {"launch", "1", "x", "/a", "/b"},
      {"launch", "--exec"},
      {"launch", "--exec", "--exec", "1", "x"},
      {"launch", "--other-executable", "--other-executable", "1", "x", "/a"},
      {"launch", "--execute", "1", "x"},
      {"launch", "1", "x", "/a", "--exec"},
      {"quit"},
      {"quit", "1.5"},
      {"quit", "1", "2"},
      {"activate", " 1"},
      {"frontmost", "x"},
      {"apps", "-"},
      {"press", "1"},
      {"press", "1", "-2"},
      {"press", "4294967296", "0"},
      {"press", "1", "2", "3"},
      {"reserve", "a", "b"},
      {"release", "1"},
      {"hotkeys", "0"},
      {"screens", "1,2,3,4"},
      {"screens", "1,2,3,4/5,6,7"},
      {"screens", "1e3,0,1,1/0,0,1,1"},
      {"screens", "0,0,1,1/0,0,1,1", "--quiet"},
      {"screens", "--quiet", "--quiet"},
      {"screens", "--loud"},
      {"icon"},
      {"icon", ""},
      {"icon", "a", "b"},
      {"launches", "all"},
      {"activations", "all"},
      {"fail-launches", "a", "b"},
      {"refuse-activations"},
      {"refuse-activations", "yes"},
      {"refuse-activations", "on", "off"},
      {"opens", "all"},
      {"shutdown", "now"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    Result result = desktop.ctl(arguments);
    // Labels each failure with the command and its first argument, which is enough to tell the
    // cases apart.
    std::string shown = arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : "");
    EXPECT_EQ(result.status, 2) << shown << ": " << result.describe();
    EXPECT_EQ(result.out, "") << shown;
    // Exit status 2, nothing on standard output, and one line on standard error that starts with
    // the usage prefix.
    EXPECT_TRUE(result.err.starts_with("usage: desktopctl ")) << shown << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << shown;
  }
  // None of them reached the world.
  EXPECT_EQ(ctl({"apps"}), "");
  EXPECT_EQ(ctl({"launches"}), "");
}

TEST_F(DesktopctlTest, NoArgumentsListsTheCommands) {
  // With no command, the whole usage goes to standard error with status 2, headed by the general
  // usage line.
  Result result = desktop.ctl({});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("usage: desktopctl COMMAND [ARGUMENTS]\n")) << result.err;
  // Each text begins with a line feed, so it can only match at the start of a line. All but the
  // last also end in one, so they have to match whole lines.
  for (const char* line :
       {"\n  ping\n", "\n  launch [--exec] [--other-executable] PID BUNDLE_ID [BUNDLE_PATH]\n",
        "\n  screens [--quiet] [X,Y,W,H/VX,VY,VW,VH ...]\n", "\n  fail-launches [DESCRIPTION]\n",
        "\n  refuse-activations on|off\n", "\n  opens\n", "\n  shutdown\n",
        "\ntexts are printed with backslash, tab, line feed and carriage return as \\\\, \\t, "
        "\\n and \\r\n",
        "\nhotkeys prints PID KEYCODE MODIFIERS SIGNATURE ID per registration"}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line;
  }
}

TEST(DesktopctlWithoutDesktop, ExitsOneWithOneLine) {
  harness::TempDir folder;
  // A socket path in a fresh folder that nothing binds.
  std::string socket = folder.file("nobody-serves.sock");
  harness::Options options;
  // The environment holds only these two variables, so desktopctl finds the socket through
  // VIRTUAL_DESKTOP alone.
  options.environment = {"VIRTUAL_DESKTOP=" + socket, "PATH=/usr/bin:/bin"};
  // Every command gets the same refusal, shutdown included: status 1 and one line naming the
  // socket.
  for (const char* command : {"ping", "apps", "shutdown"}) {
    Result result = harness::run(harness::desktopctlPath(), {command}, options);
    SCOPED_TRACE(command);
    expectRefused(result, "no virtual desktop is reachable at " + socket);
  }
  // The socket's path as printed stays on the line, however it reads.
  options.environment = {"VIRTUAL_DESKTOP=" + folder.file("no\nbody\r.sock"), "PATH=/usr/bin:/bin"};
  expectRefused(harness::run(harness::desktopctlPath(), {"ping"}, options),
                "no virtual desktop is reachable at " + folder.file("no\\nbody\\r.sock"));
}

TEST(DesktopctlWithoutDesktop, RefusesADesktopdOfAnotherUser) {
  std::optional<harness::User> other = harness::otherUser();
  if (!other) {
    GTEST_SKIP() << "no other user to run as";
  }
  harness::Desktop desktopOfOther(other);
  harness::Options options;
  // desktopctl is pointed at the other user's served socket with that desktop's environment.
  options.environment = desktopOfOther.environment();
  Result result = harness::run(harness::desktopctlPath(), {"ping"}, options);
  // A socket that is served by another user's desktopd gets the same message as one that nobody
  // serves.
  expectRefused(result, "no virtual desktop is reachable at " + desktopOfOther.socketPath());
}

} // namespace
