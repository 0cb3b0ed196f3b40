// Ending the process and writing standard output, on POSIX calls alone.

#include "desktop/desktop.h"
#include "desktop/posix/standard_output.h"

#include <unistd.h>

void desktop::endProcess(int status) {
  // _exit, so that no destructor and no atexit handler runs under work still going on another
  // thread.
  _exit(status);
}

bool desktop::writeStandardOutput(std::string_view bytes) {
  // A reader that has gone gives EPIPE and no SIGPIPE: standard_streams.cpp set F_SETNOSIGPIPE
  // on the descriptor before main.
  return desktop::posix::writeStandardOutputWhole(bytes);
}
