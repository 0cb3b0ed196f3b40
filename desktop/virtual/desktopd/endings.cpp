#include "endings.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace desktopd {

namespace {

// The pipe's write end, for the handler; it stays open as long as desktopd runs.
int endingNoticed = -1;

void noticeEnding(int) {
  int savedErrno = errno;
  char byte = 0;
  // A full pipe is readable already: the byte that did not fit is not needed.
  ssize_t written = write(endingNoticed, &byte, 1);
  static_cast<void>(written);
  errno = savedErrno;
}

bool setUp(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
}

} // namespace

int watchEndingSignals() {
  int ends[2];
  if (pipe(ends) != 0) {
    return -1;
  }
  struct sigaction action = {};
  action.sa_handler = noticeEnding;
  sigemptyset(&action.sa_mask);
  endingNoticed = ends[1];
  if (!setUp(ends[0]) || !setUp(ends[1]) || sigaction(SIGTERM, &action, nullptr) != 0 ||
      sigaction(SIGINT, &action, nullptr) != 0) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  return ends[0];
}

} // namespace desktopd
