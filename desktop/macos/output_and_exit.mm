// Ending the process and writing standard output, on POSIX calls alone.

#include "desktop/desktop.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

void desktop::endProcess(int status) {
  // _exit, so that no destructor and no atexit handler runs under work still going on another
  // thread.
  _exit(status);
}

bool desktop::writeStandardOutput(std::string_view bytes) {
  // Lines from several threads never interleave, even when a long one takes several writes.
  static std::mutex writing;
  const std::lock_guard lock(writing);

  // A write to a pipe whose reader has gone then fails with EPIPE instead of raising SIGPIPE. The
  // flag is set on standard output alone and the signal's disposition is left alone, since every
  // child inherits that. When the flag cannot be set the write goes ahead all the same.
  fcntl(STDOUT_FILENO, F_SETNOSIGPIPE, 1);
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    // A write that takes no byte of a non-empty buffer would take none the next time either.
    if (written == 0) {
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // An owner built on an event loop may leave its pipe non-blocking: a full pipe there is a
      // late reader, not a gone one. Whatever poll reports, room or an error, the next write
      // finds out.
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      poll(&room, 1, -1);
      continue;
    }
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}
