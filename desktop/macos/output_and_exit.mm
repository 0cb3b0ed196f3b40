// Ending the process and writing standard output, on POSIX calls alone.

#include "desktop/desktop.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void desktop::endProcess(int status) {
  // _exit, so that no destructor and no atexit handler runs under work still going on another
  // thread.
  _exit(status);
}

bool desktop::writeStandardOutput(std::string_view bytes) {
  // A write to a pipe whose reader has gone then fails with EPIPE instead of raising SIGPIPE. The
  // flag is set on standard output alone and the signal's disposition is left alone, since every
  // child inherits that. When the flag cannot be set the write goes ahead all the same.
  fcntl(STDOUT_FILENO, F_SETNOSIGPIPE, 1);
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A write that takes no byte of a non-empty buffer would take none the next time either.
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}
