#include "listener.h"

#include "socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace desktopd {

namespace {

std::string reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool makeParentFolder(const std::string& path, std::string& failure) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    return true;
  }
  std::string parent = path.substr(0, slash);
  if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = reason("cannot create the folder " + parent);
    return false;
  }
  return true;
}

// Clears the way for a new socket at path: nothing there, or a socket file that refuses
// connections (its server is gone). A served socket or any other file stays.
bool clearStaleSocket(const sockaddr_un& address, const std::string& path, std::string& failure) {
  struct stat status = {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return true;
    }
    failure = reason("cannot examine " + path);
    return false;
  }
  if (!S_ISSOCK(status.st_mode)) {
    failure = path + " exists and is not a socket";
    return false;
  }
  int probe = vdesk::openStreamSocket();
  if (probe < 0) {
    failure = reason("cannot create a socket");
    return false;
  }
  int result;
  do {
    result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  int connectError = errno;
  close(probe);
  if (result == 0) {
    failure = path + " is served already";
    return false;
  }
  if (connectError != ECONNREFUSED) {
    errno = connectError;
    failure = reason("cannot probe " + path);
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    failure = reason("cannot replace the stale socket " + path);
    return false;
  }
  return true;
}

} // namespace

int listenOnSocket(const std::string& path, std::string& failure) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    failure = "the socket path '" + path + "' is empty or too long";
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (!makeParentFolder(path, failure) || !clearStaleSocket(address, path, failure)) {
    return -1;
  }
  int fd = vdesk::openStreamSocket();
  if (fd < 0) {
    failure = reason("cannot create a socket");
    return -1;
  }
  // Accepting goes on until no connection waits.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    failure = reason("cannot make the socket non-blocking");
    close(fd);
    return -1;
  }
  // The socket file is created with mode 0600: no other user may connect.
  mode_t previousMask = umask(0177);
  int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(previousMask);
  if (bound != 0) {
    failure = reason("cannot bind " + path);
    close(fd);
    return -1;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    failure = reason("cannot listen on " + path);
    unlink(path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace desktopd
