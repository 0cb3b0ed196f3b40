// desktopd end to end: its socket's life, hot keys across connections, the requests that
// bring an application to the front, and clients that misbehave.

#include "as_user.h"
#include "harness.h"
#include "raw_client.h"
#include "socket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using harness::Process;
using harness::Result;
using wire::Fields;

// The status a register reply carries in place of "0" when the combination is already the client's
// own or is reserved. The assigned number in that reply is then "0".
const std::string hotKeyExists = "-9878";

// Only VIRTUAL_DESKTOP and PATH reach the program. This lets several processes share one socket
// without a harness::Desktop.
harness::Options optionsFor(const std::string& socket) {
  harness::Options options;
  options.environment = {"VIRTUAL_DESKTOP=" + socket, "PATH=/usr/bin:/bin"};
  return options;
}

// Starts desktopd with no arguments. Tests read its "ready" line before they use the socket.
Process startDesktopd(const std::string& socket) {
  return Process(harness::desktopdPath(), {}, optionsFor(socket));
}

Result ctlAt(const std::string& socket, const std::vector<std::string>& arguments) {
  return harness::run(harness::desktopctlPath(), arguments, optionsFor(socket));
}

bool exists(const std::string& path) {
  struct stat status = {};
  // lstat does not follow a symbolic link, so a socket or link at the path counts as existing in
  // its own right.
  return lstat(path.c_str(), &status) == 0;
}

mode_t permissionsOf(const std::string& path) {
  struct stat status = {};
  lstat(path.c_str(), &status);
  // The mask keeps the permission bits together with the setuid, setgid and sticky bits, and drops
  // the file type.
  return status.st_mode & 07777;
}

// Leaves a socket file at path that nobody serves, as a desktopd that was killed does.
void leaveStaleSocket(const std::string& path) {
  // bind creates the socket file. Closing it without listen or unlink leaves the file behind with
  // nobody accepting connections on it.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most one byte less than the buffer is copied, so the zero from the value-initialized
  // address ends the path.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_TRUE(exists(path));
}

// ---- The socket's life

TEST(DesktopdSocket, CreatesAMissingFolderAndASocketOnlyItsUserReaches) {
  harness::TempDir folder;
  // The runtime folder does not exist yet; desktopd has to create it.
  std::string socket = folder.file("runtime/virtual-desktop");
  Process desktopd = startDesktopd(socket);
  ASSERT_EQ(desktopd.readLine(), "ready") << desktopd.transcript();
  // The folder it creates is mode 0700 exactly. The socket only needs no bits for group or others.
  EXPECT_EQ(permissionsOf(folder.file("runtime")), 0700u);
  EXPECT_EQ(permissionsOf(socket) & 077, 0u);
  EXPECT_EQ(ctlAt(socket, {"ping"}).out, "pong\n");
  // Nothing more appears on desktopd's output after "ready", even while it serves the ping.
  EXPECT_TRUE(desktopd.quietFor());
}

TEST(DesktopdSocket, EndsOnSignalsAndShutdownRemovingItsSocket) {
  const std::vector<std::string> endings = {"SIGTERM", "SIGINT", "shutdown"};
  for (const std::string& ending : endings) {
    SCOPED_TRACE(ending);
    harness::TempDir folder;
    std::string socket = folder.file("desktop.sock");
    Process desktopd = startDesktopd(socket);
    ASSERT_EQ(desktopd.readLine(), "ready") << desktopd.transcript();
    // A client stays connected across each ending to check that desktopd closes it.
    RawClient connected(socket);
    ASSERT_TRUE(connected.connected());
    if (ending == "shutdown") {
      Result result = ctlAt(socket, {"shutdown"});
      EXPECT_EQ(result.status, 0) << result.describe();
      EXPECT_EQ(result.out + result.err, "");
      // The socket is gone by the time the reply arrives.
      EXPECT_FALSE(exists(socket));
    } else {
      kill(desktopd.pid(), ending == "SIGTERM" ? SIGTERM : SIGINT);
    }
    // Every ending exits with status 0, leaves no unread output and no error output, and removes
    // the socket.
    EXPECT_EQ(desktopd.wait(), 0) << desktopd.transcript();
    EXPECT_EQ(desktopd.unreadOutput(), "");
    EXPECT_EQ(desktopd.errorOutput(), "");
    EXPECT_FALSE(exists(socket));
    // The connected client receives no bytes at all, only the end of the connection.
    EXPECT_EQ(connected.drainToEnd(), 0u);
  }
}

TEST(DesktopdSocket, EndingLeavesASocketThatIsNoLongerItsOwn) {
  harness::TempDir folder;
  std::string socket = folder.file("desktop.sock");
  Process first = startDesktopd(socket);
  ASSERT_EQ(first.readLine(), "ready") << first.transcript();
  // Unlinking lets a second desktopd bind the same path while the first still runs.
  ASSERT_EQ(unlink(socket.c_str()), 0);
  Process second = startDesktopd(socket);
  ASSERT_EQ(second.readLine(), "ready") << second.transcript();
  kill(first.pid(), SIGTERM);
  // When the first desktopd ends, it must not remove the path, which now belongs to the second
  // one. The ping that follows proves the second is still reachable.
  EXPECT_EQ(first.wait(), 0) << first.transcript();
  Result ping = ctlAt(socket, {"ping"});
  EXPECT_EQ(ping.status, 0) << ping.describe();
  EXPECT_EQ(ping.out, "pong\n");
  kill(second.pid(), SIGTERM);
  EXPECT_EQ(second.wait(), 0) << second.transcript();
  // The second desktopd removes its own socket when it ends.
  EXPECT_FALSE(exists(socket));
}

TEST(DesktopdSocket, ASecondDesktopdOnAServedSocketExitsOneAndTheFirstServesOn) {
  harness::Desktop desktop;
  desktop.ctlOk({"launch", "501", "-"});
  Process second = startDesktopd(desktop.socketPath());
  // A second desktopd on a served socket exits 1 with one message. It neither removes nor takes
  // over the socket, and 501 is still listed afterwards.
  EXPECT_EQ(second.wait(), 1) << second.transcript();
  EXPECT_EQ(second.unreadOutput(), "");
  EXPECT_EQ(second.errorOutput(), "desktopd: " + desktop.socketPath() + " is served already\n");
  EXPECT_EQ(desktop.ctlOk({"apps"}), "501 - -\n");
}

TEST(DesktopdSocket, ReplacesAStaleSocket) {
  harness::TempDir folder;
  std::string socket = folder.file("desktop.sock");
  leaveStaleSocket(socket);
  // A socket file that nobody serves is taken over without any error output.
  Process desktopd = startDesktopd(socket);
  ASSERT_EQ(desktopd.readLine(), "ready") << desktopd.transcript();
  EXPECT_EQ(ctlAt(socket, {"ping"}).out, "pong\n");
  EXPECT_EQ(desktopd.errorOutput(), "");
}

TEST(DesktopdSocket, LeavesAFileThatIsNoSocketAlone) {
  harness::TempDir folder;
  std::string notes = folder.writeFile("notes.txt", "keep me");
  Process desktopd = startDesktopd(notes);
  // A path held by a file that is not a socket makes desktopd exit 1 and leaves the file alone.
  EXPECT_EQ(desktopd.wait(), 1) << desktopd.transcript();
  EXPECT_EQ(desktopd.errorOutput(), "desktopd: " + notes + " exists and is not a socket\n");
  struct stat status = {};
  ASSERT_EQ(stat(notes.c_str(), &status), 0);
  // "keep me" is 7 bytes, so the size shows the contents are intact.
  EXPECT_EQ(status.st_size, 7);
}

TEST(DesktopdSocket, KeepsAPathWithLineBreaksOnItsFailureLine) {
  harness::TempDir folder;
  std::string notes = folder.writeFile("notes\nready\r.txt", "keep me");
  Process desktopd = startDesktopd(notes);
  EXPECT_EQ(desktopd.wait(), 1) << desktopd.transcript();
  // The line feed and carriage return in the path print escaped, keeping the failure to one line.
  EXPECT_EQ(desktopd.errorOutput(),
            "desktopd: " + folder.file("notes\\nready\\r.txt") + " exists and is not a socket\n");
}

// A VIRTUAL_DESKTOP that is set but empty is not set: desktopd, desktopctl and the programs all
// take the socket in the runtime folder.
TEST(DesktopdSocket, AnEmptyVirtualDesktopMeansTheRuntimeFolderToEveryProgram) {
  harness::TempDir runtime;
  harness::Options options;
  // VIRTUAL_DESKTOP is present but empty, and XDG_RUNTIME_DIR names a fresh folder, so the socket
  // should be virtual-desktop inside that folder.
  options.environment = {"VIRTUAL_DESKTOP=", "XDG_RUNTIME_DIR=" + runtime.path(),
                         "PATH=/usr/bin:/bin"};
  Process desktopd(harness::desktopdPath(), {}, options);
  ASSERT_EQ(desktopd.readLine(), "ready") << desktopd.transcript();
  struct stat status = {};
  ASSERT_EQ(lstat(runtime.file("virtual-desktop").c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));

  // The launched application is given this test's pid, and chordwatch is given the same pid as its
  // first argument.
  const std::string owner = std::to_string(getpid());
  Result launch =
      harness::run(harness::desktopctlPath(), {"launch", owner, "com.example.owner"}, options);
  EXPECT_EQ(launch.status, 0) << launch.describe();
  EXPECT_EQ(launch.out + launch.err, "") << launch.describe();
  // screenfeed reaches the same desktopd through the same environment and prints the default
  // screens once.
  Result screens = harness::run(harness::screenfeedPath(), {"--once"}, options);
  EXPECT_EQ(screens.status, 0) << screens.describe();
  EXPECT_EQ(screens.out, "[[0,25,1440,805]]\n") << screens.describe();
  EXPECT_EQ(screens.err, "") << screens.describe();
  Process chordwatch(harness::chordwatchPath(), {owner, "0", "256"}, options);
  EXPECT_EQ(chordwatch.readLine(), "READY") << chordwatch.transcript();
  // Closing chordwatch's input ends it with status 0 and no error output.
  chordwatch.closeInput();
  EXPECT_EQ(chordwatch.wait(), 0) << chordwatch.transcript();
  EXPECT_EQ(chordwatch.errorOutput(), "") << chordwatch.transcript();
  // apps lists only the launch made here. Neither screenfeed nor chordwatch added an application.
  EXPECT_EQ(harness::run(harness::desktopctlPath(), {"apps"}, options).out,
            owner + " com.example.owner -\n");
}

// Without a runtime folder either, the socket is the user's own under /tmp, which desktopctl
// names when nothing serves it there.
TEST(DesktopdSocket, AnEmptyVirtualDesktopWithoutRuntimeFolderMeansTheUsersTemporaryOne) {
  harness::Options options;
  options.environment = {"VIRTUAL_DESKTOP=", "PATH=/usr/bin:/bin"};
  // With VIRTUAL_DESKTOP empty and no XDG_RUNTIME_DIR, desktopctl falls back to a path under /tmp
  // named by this user's uid.
  Result ping = harness::run(harness::desktopctlPath(), {"ping"}, options);
  // A real desktopd of this user may serve that path, and then the refusal cannot be checked.
  if (ping.status == 0) {
    GTEST_SKIP() << "a virtual desktop of this user serves the /tmp socket";
  }
  EXPECT_EQ(ping.status, 1) << ping.describe();
  EXPECT_EQ(ping.out, "") << ping.describe();
  EXPECT_EQ(ping.err, "desktopctl: no virtual desktop is reachable at /tmp/virtual-desktop-" +
                          std::to_string(getuid()) + "/socket\n")
      << ping.describe();
}

TEST(DesktopdSocket, RefusesAPeerOfAnotherUser) {
  std::optional<harness::User> other = harness::otherUser();
  if (!other) {
    GTEST_SKIP() << "no other user to run as";
  }
  harness::Desktop desktop;
  std::string socket = desktop.socketPath();
  // Connects without checking desktopd's user and asks for a pong: 0 when the connection
  // ends unanswered, 1 when answered, 2 when the connection itself failed.
  auto pingUnchecked = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    // While the socket's mode keeps others out, connect fails and the lambda returns 2.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return 2;
    }
    vdesk::sendAll(fd, "ping\n");
    char reply[16];
    // recv returns 0 when desktopd closes the connection unanswered and a negative value on
    // failure; both give 0.
    return recv(fd, reply, sizeof reply, 0) > 0 ? 1 : 0;
  };
  // The socket's mode keeps the other user out.
  EXPECT_EQ(runAsUser(*other, pingUnchecked), 2);
  // With the mode opened, the peer check does.
  ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
  // desktopd ends the connection without an answer, and it still answers its own user afterwards.
  EXPECT_EQ(runAsUser(*other, pingUnchecked), 0);
  EXPECT_EQ(desktop.ctlOk({"ping"}), "pong\n");
}

// ---- Hot keys

class DesktopdTest : public testing::Test {
protected:
  harness::Desktop desktop;
};

TEST_F(DesktopdTest, TwoClientsOfOneCombinationBothReceiveAPress) {
  RawClient first(desktop.socketPath());
  RawClient second(desktop.socketPath());
  std::optional<Fields> firstRegistration = first.ask({"register", "0", "256", "1", "1"});
  std::optional<Fields> secondRegistration = second.ask({"register", "0", "256", "2", "1"});
  // Both clients register the same combination with different signatures. Both get status "0",
  // each with its own number.
  ASSERT_TRUE(firstRegistration && secondRegistration);
  ASSERT_EQ(firstRegistration->size(), 3u);
  ASSERT_EQ(secondRegistration->size(), 3u);
  EXPECT_EQ((*firstRegistration)[1], "0");
  EXPECT_EQ((*secondRegistration)[1], "0");
  EXPECT_NE((*firstRegistration)[2], (*secondRegistration)[2]);

  // One press reaches both clients, and each event carries the number that client was given.
  EXPECT_EQ(desktop.ctlOk({"press", "0", "256"}), "delivered\n");
  EXPECT_EQ(first.readLine(), (Fields{"event", "hotkey", (*firstRegistration)[2]}));
  EXPECT_EQ(second.readLine(), (Fields{"event", "hotkey", (*secondRegistration)[2]}));
}

TEST_F(DesktopdTest, TheSameClientRegisteringACombinationTwiceGetsExists) {
  RawClient chordwatch(desktop.socketPath());
  ASSERT_EQ(chordwatch.ask({"register", "0", "256", "1", "1"}), (Fields{"ok", "0", "1"}));
  // The same combination from the same client is refused as existing even with a different id. No
  // number is used up, so the next registration gets 2.
  EXPECT_EQ(chordwatch.ask({"register", "0", "256", "1", "2"}), (Fields{"ok", hotKeyExists, "0"}));
  // Another combination, or the same one by another client, is taken.
  EXPECT_EQ(chordwatch.ask({"register", "0", "768", "1", "1"}), (Fields{"ok", "0", "2"}));
  RawClient other(desktop.socketPath());
  // Another client's registration of that combination is taken and given the next desktop-wide
  // number, 3.
  EXPECT_EQ(other.ask({"register", "0", "256", "1", "1"}), (Fields{"ok", "0", "3"}));

  EXPECT_EQ(desktop.ctlOk({"press", "0", "256"}), "delivered\n");
  // chordwatch receives one event for its one registration, even though it tried twice; the other
  // client's event goes to the other client.
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "hotkey", "1"}));
  EXPECT_TRUE(chordwatch.quietFor());
}

TEST_F(DesktopdTest, AReservedCombinationGetsExistsUntilReleased) {
  desktop.ctlOk({"reserve", "49", "256"});
  RawClient chordwatch(desktop.socketPath());
  // A reserved combination is refused like an existing one. It is not listed under hotkeys, and a
  // press of it is unclaimed.
  EXPECT_EQ(chordwatch.ask({"register", "49", "256", "1", "1"}), (Fields{"ok", hotKeyExists, "0"}));
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), "");
  EXPECT_EQ(desktop.ctlOk({"press", "49", "256"}), "unclaimed\n");

  desktop.ctlOk({"release", "49", "256"});
  // The refused attempt used up no number, so the first registration after the release gets 1.
  EXPECT_EQ(chordwatch.ask({"register", "49", "256", "1", "1"}), (Fields{"ok", "0", "1"}));
  EXPECT_EQ(desktop.ctlOk({"press", "49", "256"}), "delivered\n");
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "hotkey", "1"}));
}

TEST_F(DesktopdTest, UnregisterEndsThatRegistrationOfThatClientOnly) {
  RawClient chordwatch(desktop.socketPath());
  RawClient other(desktop.socketPath());
  ASSERT_EQ(chordwatch.ask({"register", "0", "256", "1", "1"}), (Fields{"ok", "0", "1"}));
  // Registration 1 belongs to chordwatch, so another client's unregister of it gets an "error"
  // reply.
  std::optional<Fields> foreign = other.ask({"unregister", "1"});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->front(), "error");
  EXPECT_EQ(chordwatch.ask({"unregister", "1"}), Fields{"ok"});
  EXPECT_EQ(desktop.ctlOk({"press", "0", "256"}), "unclaimed\n");
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), "");
  // Once ended, the combination can be registered again.
  EXPECT_EQ(chordwatch.ask({"register", "0", "256", "1", "1"}), (Fields{"ok", "0", "2"}));
}

TEST_F(DesktopdTest, AClientsRegistrationsAndSubscriptionsEndWithItsConnection) {
  std::string pid = std::to_string(getpid());
  RawClient staying(desktop.socketPath());
  ASSERT_EQ(staying.ask({"register", "0", "256", "1", "1"}), (Fields{"ok", "0", "1"}));
  {
    RawClient leaving(desktop.socketPath());
    ASSERT_EQ(leaving.ask({"register", "0", "256", "1", "1"}), (Fields{"ok", "0", "2"}));
    ASSERT_EQ(leaving.ask({"register", "1", "256", "1", "1"}), (Fields{"ok", "0", "3"}));
    ASSERT_EQ(leaving.ask({"observe", "activations"}), Fields{"ok"});
    // The signature 1 has bytes that are no visible character, so it prints as 0x00000001.
    // Registrations are listed in the order they were made.
    EXPECT_EQ(desktop.ctlOk({"hotkeys"}), pid + " 0 256 0x00000001 1\n" + pid +
                                              " 0 256 0x00000001 1\n" + pid +
                                              " 1 256 0x00000001 1\n");
  }
  // When the block ends, leaving is destroyed. The listing right after it has only the staying
  // registration, so desktopd dropped the others with the connection.
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), pid + " 0 256 0x00000001 1\n");
  // 1 256 was registered only by leaving, so nobody claims it any more.
  EXPECT_EQ(desktop.ctlOk({"press", "1", "256"}), "unclaimed\n");
}

// ---- Bringing an application to the front

class FrontTest : public DesktopdTest {
protected:
  void SetUp() override {
    // Finder starts frontmost, and chordwatch observes activations. Its events therefore arrive on
    // the same connection as its replies, and the tests read both in order.
    desktop.ctlOk({"launch", "501", "com.apple.finder", "/System/Library/CoreServices/Finder.app"});
    desktop.ctlOk({"launch", "503", "com.avid.ProTools", proTools});
    desktop.ctlOk({"activate", "501"});
    ASSERT_EQ(chordwatch.ask({"observe", "activations"}), Fields{"ok"});
  }

  const std::string proTools = "/Applications/Avid/Pro Tools.app";
  // desktop lives in the base class, so it is built before this member reads its socket path.
  RawClient chordwatch{desktop.socketPath()};
};

TEST_F(FrontTest, OpenOfARunningBundleAnswersThenBringsItToTheFront) {
  // The request is sent without waiting. The reply has to come before the event that brings Pro
  // Tools forward.
  ASSERT_TRUE(chordwatch.send({"start-tool", "/usr/bin/open", "2", "-a", proTools}));
  EXPECT_EQ(chordwatch.readLine(), (Fields{"ok", "started"}));
  EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "activated", "503"}));
  EXPECT_EQ(desktop.ctlOk({"frontmost"}), "503 com.avid.ProTools\n");
  EXPECT_EQ(desktop.ctlOk({"launches"}), "/usr/bin/open\t-a\t" + proTools + "\n");
}

TEST_F(FrontTest, OtherStartsBringNothingToTheFront) {
  // Each start differs from the one that brings Pro Tools forward in one way: another bundle, -b
  // instead of -a, no -a, an extra argument, another program path, or a trailing slash.
  const std::vector<Fields> starts = {
      {"start-tool", "/usr/bin/open", "2", "-a", "/Applications/Other.app"},
      {"start-tool", "/usr/bin/open", "2", "-b", proTools},
      {"start-tool", "/usr/bin/open", "1", proTools},
      {"start-tool", "/usr/bin/open", "3", "-a", proTools, "--args"},
      {"start-tool", "/bin/open", "2", "-a", proTools},
      {"start-tool", "/usr/bin/open", "2", "-a", proTools + "/"},
  };
  for (const Fields& start : starts) {
    EXPECT_EQ(chordwatch.ask(start), (Fields{"ok", "started"})) << start[1] << " " << start[3];
  }
  // A failed start of the very request that works otherwise brings nothing forward either.
  desktop.ctlOk({"fail-launches", "The application cannot be opened."});
  EXPECT_EQ(chordwatch.ask({"start-tool", "/usr/bin/open", "2", "-a", proTools}),
            (Fields{"ok", "failed", "The application cannot be opened."}));
  // No activation event came for any of these, and Finder is still frontmost.
  EXPECT_TRUE(chordwatch.quietFor());
  EXPECT_EQ(desktop.ctlOk({"frontmost"}), "501 com.apple.finder\n");
}

TEST_F(FrontTest, AProgramsActivateIsRecordedAndNotifiesAlsoWhenFrontmostAlready) {
  RawClient observer(desktop.socketPath());
  ASSERT_EQ(observer.ask({"observe", "activations"}), Fields{"ok"});
  // Each request brings both the requester's event and the observer's, even the second time, when
  // 503 is already frontmost.
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(chordwatch.ask({"activate", "503", "2"}), Fields{"ok"});
    EXPECT_EQ(chordwatch.readLine(), (Fields{"event", "activated", "503"}));
    EXPECT_EQ(observer.readLine(), (Fields{"event", "activated", "503"}));
  }
  EXPECT_EQ(desktop.ctlOk({"frontmost"}), "503 com.avid.ProTools\n");

  // An application that does not run is asked for all the same, and nothing changes.
  EXPECT_EQ(chordwatch.ask({"activate", "777", "2"}), Fields{"ok"});
  EXPECT_TRUE(observer.quietFor());
  EXPECT_EQ(desktop.ctlOk({"frontmost"}), "503 com.avid.ProTools\n");
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(desktop.ctlOk({"activations"}), pid + " 503 2\n" + pid + " 503 2\n" + pid + " 777 2\n");
}

// ---- Clients that misbehave

TEST_F(DesktopdTest, MalformedRequestsAreAnsweredWithAnErrorAndTheClientServedOn) {
  // Each line is malformed in one way: an unknown or wrongly cased name, a wrong count of fields,
  // a number out of range or negative, a bad escape, an embedded NUL or bytes that are not valid
  // text, an unknown subject, or a relative path.
  const std::vector<std::string> lines = {
      "",
      "dance",
      "PING",
      "ping\textra",
      std::string("pi\0ng", 5),
      "\xff\xfe",
      "ping\\x",
      "ping\\",
      "quit",
      "quit\tabc",
      "quit\t0",
      "quit\t-5",
      "quit\t99999999999",
      "launch\t5\tcom.x",
      "launch\t5\tcom.x\t/a",
      "front\t1\t2",
      "activate\t5",
      "activate\t5\t-1",
      "register\t0\t256\t1",
      "register\t-1\t256\t1\t1",
      "press\t0\t4294967296",
      "screens\t0\t1\t0\t0\t1\t1\t0\t0\t1",
      "screens\t0\t1\t0\t0\t1\t1\t0\t0\t1\tnan",
      "screens\t2\t0",
      "screens\t0\t-1",
      "screens\t0\t99999999999999",
      "observe\teverything",
      "set-icon\t/tmp\t1",
      "set-icon\t/tmp\t1\t-1",
      "start-tool\t/bin/true\t2\tone",
      "start-tool\t/bin/true",
      "fail-launches\tno-equals-sign",
      "refuse-activations",
      "refuse-activations\t2",
      "open-application",
      "open-application\t/a\t/b",
      "opens\t1",
      "icon\trelative",
  };
  RawClient client(desktop.socketPath());
  for (const std::string& line : lines) {
    // All the lines go over one connection, one at a time. Each must be answered with exactly two
    // fields, "error" and a message, and the connection must stay open for the next.
    ASSERT_TRUE(client.sendBytes(line + "\n"));
    std::optional<Fields> reply = client.readLine();
    ASSERT_TRUE(reply) << line;
    EXPECT_EQ(reply->size(), 2u) << line;
    EXPECT_EQ(reply->front(), "error") << line;
  }
  EXPECT_EQ(client.ask({"ping"}), (Fields{"ok", "pong"}));
  // Lines that came close to real requests changed nothing: no application, start, registration or
  // open was recorded.
  EXPECT_EQ(desktop.ctlOk({"apps"}), "");
  EXPECT_EQ(desktop.ctlOk({"launches"}), "");
  EXPECT_EQ(desktop.ctlOk({"hotkeys"}), "");
  EXPECT_EQ(desktop.ctlOk({"opens"}), "");
}

TEST_F(DesktopdTest, AnOverLongLineIsAnsweredAndItsClientDisconnectedWhileOthersAreServed) {
  RawClient other(desktop.socketPath());
  RawClient flooding(desktop.socketPath());
  // One byte more than the line limit, with no line feed. desktopd answers before a line ever
  // ends.
  ASSERT_TRUE(flooding.sendBytes(std::string(wire::maxLineBytes + 1, 'x')));
  EXPECT_EQ(flooding.readLine(), (Fields{"error", "line too long"}));
  // After the error, the connection is closed with no further bytes.
  EXPECT_EQ(flooding.drainToEnd(), 0u);
  EXPECT_EQ(other.ask({"ping"}), (Fields{"ok", "pong"}));
  EXPECT_EQ(desktop.ctlOk({"ping"}), "pong\n");
}

TEST_F(DesktopdTest, AClientThatNeverReadsHoldsUpNobody) {
  desktop.ctlOk({"launch", "5", "-"});
  RawClient sleeper(desktop.socketPath());
  ASSERT_EQ(sleeper.ask({"observe", "activations"}), Fields{"ok"});
  // Replies it does not read yet: it is served no further than its socket takes.
  constexpr int pipelinedRequests = 20000;
  std::string pipelined;
  for (int request = 0; request < pipelinedRequests; ++request) {
    pipelined += "apps\n";
  }
  RawClient pipelining(desktop.socketPath());
  ASSERT_TRUE(pipelining.sendBytes(pipelined));

  // Events it does not read: it falls behind, and is disconnected. The events go out in
  // rounds until it is, however much the kernel buffers for it.
  constexpr int roundRequests = 20000;
  constexpr int mostRounds = 100;
  std::string round;
  for (int request = 0; request < roundRequests; ++request) {
    round += "front\t5\n";
  }
  RawClient busy(desktop.socketPath());
  int rounds = 0;
  // Rounds continue until sleeper is cut off, up to 100 rounds.
  while (!sleeper.hungUp() && rounds < mostRounds) {
    // A separate thread sends while this one reads the replies. If busy only wrote, both
    // directions could fill up and the two sides would wait on each other.
    std::thread sender([&] { busy.sendBytes(round); });
    int answered = 0;
    while (answered < roundRequests && busy.readLine() == Fields{"ok"}) {
      ++answered;
    }
    sender.join();
    // Every request in every round is answered "ok"; sleeper's unread events hold busy up at no
    // point.
    ASSERT_EQ(answered, roundRequests) << "in round " << rounds;
    ++rounds;
  }
  EXPECT_EQ(desktop.ctlOk({"ping"}), "pong\n");

  // drainToEnd reads what remains and gives no value if the connection is still open.
  std::optional<std::size_t> received = sleeper.drainToEnd();
  ASSERT_TRUE(received) << "the client that fell behind is still connected";
  // Each event line is longer than one byte. Receiving fewer bytes than the number of events sent
  // therefore means more than half of them never reached sleeper.
  EXPECT_LT(*received, static_cast<std::size_t>(rounds * roundRequests));

  // The client that held back its reading is answered in full once it reads.
  int pipelinedAnswers = 0;
  // Every one of the 20000 replies must arrive in full and be the same apps answer, although
  // pipelining held back its reading throughout.
  while (pipelinedAnswers < pipelinedRequests &&
         pipelining.readLine() == Fields{"ok", "1", "5", "-", "-", "0", "1"}) {
    ++pipelinedAnswers;
  }
  EXPECT_EQ(pipelinedAnswers, pipelinedRequests);
}

// A reply larger than the socket takes at once, read in full, leaves the client served: its
// next request is answered without another client's help. Whether the stall comes hangs on how
// fast the client reads; serving_test.cpp holds the rule that prevents it in every run.
TEST_F(DesktopdTest, AClientThatReadsALargeReplyIsServedOn) {
  // About 400 KB of `launches`: more than the socket buffer and a batch of replies together.
  constexpr int recordedStarts = 6000;
  RawClient filler(desktop.socketPath());
  std::string starts;
  for (int start = 0; start < recordedStarts; ++start) {
    // Each start carries a distinct argument of 50 letters plus a counter, so the launches reply
    // grows by roughly 65 bytes per start.
    starts += "start-tool\t/bin/tool\t1\t" + std::string(50, 'x') + std::to_string(start) + "\n";
  }
  // Sent from a thread while this one reads the replies, for the same reason as in the rounds
  // above.
  std::thread sender([&] { filler.sendBytes(starts); });
  int answered = 0;
  while (answered < recordedStarts && filler.readLine() == Fields{"ok", "started"}) {
    ++answered;
  }
  sender.join();
  ASSERT_EQ(answered, recordedStarts);

  // The stall this guards against came in a few of every hundred tries.
  for (int attempt = 0; attempt < 150; ++attempt) {
    // Each attempt uses a fresh client that reads the whole large reply. Its ping has to be
    // answered while no other client is sending anything.
    RawClient reader(desktop.socketPath());
    std::optional<Fields> launches = reader.ask({"launches"});
    ASSERT_TRUE(launches && launches->front() == "ok") << "attempt " << attempt;
    ASSERT_EQ(reader.ask({"ping"}), (Fields{"ok", "pong"})) << "attempt " << attempt;
  }
}

} // namespace
