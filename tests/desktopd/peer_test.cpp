// The socket's peer checks, which both ends of the virtual desktop make: the user and the
// process at the other end of a connection, for a peer of this user and of another.

#include "as_user.h"
#include "harness.h"
#include "socket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A socket listening at a path that every user may reach.
class OpenListener {
public:
  OpenListener() : path_(folder_.file("peer.sock")) {
    fd_ = vdesk::openStreamSocket();
    sockaddr_un address = addressOf(path_);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    EXPECT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    EXPECT_EQ(chmod(path_.c_str(), 0777), 0);
  }
  ~OpenListener() { close(fd_); }
  OpenListener(const OpenListener&) = delete;
  OpenListener& operator=(const OpenListener&) = delete;

  static sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
  }

  // Connects, sends this process's id and closes: the credentials stay with the connection.
  int connectAndSendPid() const {
    int fd = vdesk::openStreamSocket();
    sockaddr_un address = addressOf(path_);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return 1;
    }
    std::int32_t pid = getpid();
    bool sent = vdesk::sendAll(fd, std::string_view(reinterpret_cast<char*>(&pid), sizeof pid));
    close(fd);
    return sent ? 0 : 1;
  }

  // The connection that waits, with the process id its peer sent.
  int accept(std::int32_t& sentPid) const {
    int fd = vdesk::acceptConnection(fd_);
    sentPid = 0;
    pollfd wait{fd, POLLIN, 0};
    if (fd >= 0 && poll(&wait, 1, 30'000) == 1) {
      EXPECT_EQ(recv(fd, &sentPid, sizeof sentPid, 0), static_cast<ssize_t>(sizeof sentPid));
    }
    return fd;
  }

private:
  harness::TempDir folder_;
  std::string path_;
  int fd_ = -1;
};

TEST(PeerChecks, APeerOfThisUserPassesWithItsProcess) {
  OpenListener listener;
  ASSERT_EQ(listener.connectAndSendPid(), 0);
  std::int32_t sentPid = 0;
  int fd = listener.accept(sentPid);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sentPid, getpid());
  EXPECT_TRUE(vdesk::peerIsOwnUser(fd));
  EXPECT_EQ(vdesk::peerProcess(fd), getpid());
  close(fd);
}

TEST(PeerChecks, APeerOfAnotherUserIsRefusedAndItsProcessKnown) {
  std::optional<harness::User> other = harness::otherUser();
  if (!other) {
    GTEST_SKIP() << "no other user to run as";
  }
  OpenListener listener;
  ASSERT_EQ(runAsUser(*other, [&] { return listener.connectAndSendPid(); }), 0);
  std::int32_t sentPid = 0;
  int fd = listener.accept(sentPid);
  ASSERT_GE(fd, 0);
  EXPECT_NE(sentPid, 0);
  EXPECT_FALSE(vdesk::peerIsOwnUser(fd));
  EXPECT_EQ(vdesk::peerProcess(fd), sentPid);
  close(fd);
}

TEST(PeerChecks, AConnectionToDesktopdOfAnotherUserIsRefusedByTheClient) {
  std::optional<harness::User> other = harness::otherUser();
  if (!other) {
    GTEST_SKIP() << "no other user to run as";
  }
  harness::Desktop desktopOfOther(other);
  setenv("VIRTUAL_DESKTOP", desktopOfOther.socketPath().c_str(), 1);
  EXPECT_EQ(vdesk::connectToDesktop(), -1);
  unsetenv("VIRTUAL_DESKTOP");
  // The refusal is the peer check's, not the socket's: this process could connect.
  sockaddr_un address = OpenListener::addressOf(desktopOfOther.socketPath());
  int fd = vdesk::openStreamSocket();
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(vdesk::peerIsOwnUser(fd));
  close(fd);
}

} // namespace
