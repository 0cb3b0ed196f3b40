#include "desktop/posix/standard_output.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <unistd.h>

bool desktop::posix::writeStandardOutputWhole(std::string_view bytes) {
  // Lines from several threads never interleave, even when a long one takes several writes.
  static std::mutex writing;
  const std::lock_guard lock(writing);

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
