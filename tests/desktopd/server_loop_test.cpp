// desktopd's loop, run in this process on a socket of the test's own, for a client whose
// requests waited behind a reply larger than a batch: once the socket has taken that reply, the
// requests behind it are served at once, however the reply went out. The client's socket is
// played by the loop's send: it takes a set room, and at the moment it is full, is read empty,
// as by a client that reads in the instant between two of desktopd's hand-overs.

#include "listener.h"
#include "raw_client.h"
#include "server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

// Bytes the client's socket takes before it is full; once full, it is read empty and takes
// `refill` again. Set by the test, used on the loop's thread.
std::atomic<std::size_t> room{unlimited};
std::atomic<std::size_t> refill{unlimited};

ssize_t sendWithinRoom(int fd, std::string_view bytes) {
  std::size_t left = room.load();
  if (left == 0) {
    room = refill.load();
    errno = EAGAIN;
    return -1;
  }
  ssize_t sent = vdesk::sendSome(fd, bytes.substr(0, std::min(left, bytes.size())));
  if (sent > 0 && left != unlimited) {
    room -= static_cast<std::size_t>(sent);
  }
  return sent;
}

// desktopd's loop on its own thread, ended through its signal descriptor.
class ServerLoop {
public:
  explicit ServerLoop(const std::string& socketPath) {
    std::string failure;
    int listener = desktopd::listenOnSocket(socketPath, failure);
    EXPECT_GE(listener, 0) << failure;
    EXPECT_EQ(pipe(signals_), 0);
    server_ = std::make_unique<desktopd::Server>(listener, socketPath, signals_[0], sendWithinRoom);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~ServerLoop() {
    EXPECT_EQ(write(signals_[1], "x", 1), 1);
    thread_.join();
    close(signals_[1]);
    room = unlimited;
    refill = unlimited;
  }
  ServerLoop(const ServerLoop&) = delete;
  ServerLoop& operator=(const ServerLoop&) = delete;

private:
  int signals_[2] = {-1, -1};
  std::unique_ptr<desktopd::Server> server_;
  std::thread thread_;
};

struct Room {
  std::string name;
  // What the client's socket takes before it is first read empty, and after each time.
  std::size_t first;
  std::size_t again;
};

void PrintTo(const Room& room, std::ostream* stream) {
  *stream << room.name;
}

class LargeReply : public testing::TestWithParam<Room> {};

// About 140 KB of `apps`: two batches and more.
constexpr int applications = 140;
const std::string bundlePath = "/Applications/" + std::string(1000, 'a') + ".app";

TEST_P(LargeReply, RequestsBehindItAreServedOnceItHasGone) {
  harness::TempDir folder;
  ServerLoop loop(folder.file("socket"));
  RawClient client(folder.file("socket"));
  ASSERT_TRUE(client.connected());
  for (int pid = 1; pid <= applications; ++pid) {
    ASSERT_EQ(client.ask({"launch", std::to_string(pid), "-", "=" + bundlePath, "1", "1"}),
              wire::Fields{"ok"});
  }

  room = GetParam().first;
  refill = GetParam().again;
  // Read together: the second waits behind the first's reply.
  ASSERT_TRUE(client.sendBytes("apps\nping\n"));
  std::optional<wire::Fields> apps = client.readLine();
  ASSERT_TRUE(apps);
  EXPECT_EQ(apps->size(), 2 + 5 * applications);
  EXPECT_EQ(client.readLine(), (wire::Fields{"ok", "pong"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, LargeReply,
    testing::Values(
        // The batch's own hand-over leaves more than a batch waiting; the next, before desktopd
        // polls, takes the rest: nothing on the socket would wake it for the ping.
        Room{"TheRestGoesBeforeThePoll", 72 * 1024, 72 * 1024},
        // The rest goes out a little at a time, each part once poll reports room.
        Room{"TheRestGoesAsTheSocketEmpties", 16 * 1024, 16 * 1024}),
    [](const testing::TestParamInfo<Room>& info) { return info.param.name; });

} // namespace
