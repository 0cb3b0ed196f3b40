#include "socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vdesk {

std::string socketPath() {
  const char* explicitPath = std::getenv("VIRTUAL_DESKTOP");
  if (explicitPath != nullptr && explicitPath[0] != '\0') {
    return explicitPath;
  }
  const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDirectory != nullptr) {
    return std::string(runtimeDirectory) + "/virtual-desktop";
  }
  return "/tmp/virtual-desktop-" + std::to_string(getuid()) + "/socket";
}

// Linux tells a socket's peer with SO_PEERCRED; macOS with getpeereid and LOCAL_PEERPID.
namespace {

std::optional<uid_t> peerUser(int fd) {
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
#else
  uid_t user = 0;
  gid_t group = 0;
  if (getpeereid(fd, &user, &group) != 0) {
    return std::nullopt;
  }
  return user;
#endif
}

} // namespace

bool peerIsOwnUser(int fd) {
  return peerUser(fd) == getuid();
}

std::int32_t peerProcess(int fd) {
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return 0;
  }
  return credentials.pid;
#else
  pid_t process = 0;
  socklen_t size = sizeof process;
  if (getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &process, &size) != 0) {
    return 0;
  }
  return process;
#endif
}

namespace {

// Flags a new descriptor where the system cannot set them as it makes it.
bool addFlags(int fd, int descriptorFlags, int statusFlags) {
  int descriptor = fcntl(fd, F_GETFD);
  int status = fcntl(fd, F_GETFL);
  return descriptor >= 0 && status >= 0 && fcntl(fd, F_SETFD, descriptor | descriptorFlags) == 0 &&
         fcntl(fd, F_SETFL, status | statusFlags) == 0;
}

int withFlags(int fd, int descriptorFlags, int statusFlags) {
  if (fd >= 0 && !addFlags(fd, descriptorFlags, statusFlags)) {
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace

int openStreamSocket() {
#ifdef SOCK_CLOEXEC
  // Close-on-exec from the start: a program's other threads may start a child meanwhile.
  return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  return withFlags(socket(AF_UNIX, SOCK_STREAM, 0), FD_CLOEXEC, 0);
#endif
}

// desktopd has one thread and starts no child, so the flags may follow the accept.
int acceptConnection(int listener) {
  return withFlags(accept(listener, nullptr, nullptr), FD_CLOEXEC, O_NONBLOCK);
}

ssize_t sendSome(int fd, std::string_view bytes) {
#ifdef SO_NOSIGPIPE
  // macOS keeps SIGPIPE away with this option of the socket rather than a flag of the send;
  // set here, it holds for every socket, whoever made it.
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
    return -1;
  }
  return send(fd, bytes.data(), bytes.size(), 0);
#else
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
}

namespace {

// A process started with a standard stream closed would otherwise get the connection on
// descriptor 0, 1 or 2, and read its input from desktopd or write its lines to it.
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

} // namespace

int connectToDesktop() {
  std::string path = socketPath();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = aboveStandardStreams(openStreamSocket());
  if (fd < 0) {
    return -1;
  }
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0 || !peerIsOwnUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = sendSome(fd, bytes);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

} // namespace vdesk
