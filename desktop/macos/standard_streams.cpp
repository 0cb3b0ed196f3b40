// The standard streams, from before main in every program: each one that is closed gets
// /dev/null, and standard output and standard error raise no SIGPIPE.

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A program started with a standard stream closed would otherwise find that descriptor taken by
// the next one that AppKit or Foundation opens: its commands read from it, its lines written into
// it. /dev/null in its place reads as the end of input and takes every line. open gives the
// lowest free descriptor, which, going from 0 to 2, is the closed one itself.
void fillClosedStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    int opened = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != stream) {
      dup2(opened, stream);
      close(opened);
    }
  }
}

// A write to either output whose reader has gone then fails with EPIPE instead of raising
// SIGPIPE: the programs' lines on standard output, and the log lines that CoreFoundation copies
// onto standard error when it is a pipe, a file or a socket, which can come from any framework
// call, the first included. The flag is set on these two descriptors alone and SIGPIPE's
// disposition is left alone, since every child inherits that.
void raiseNoSignalOnClosedPipes() {
  fcntl(STDOUT_FILENO, F_SETNOSIGPIPE, 1);
  fcntl(STDERR_FILENO, F_SETNOSIGPIPE, 1);
}

// Before main and any code of the program, after the frameworks' own initializers: that none of
// those opens a descriptor first, the smoke suite shows on a Mac.
__attribute__((constructor)) void prepareStandardStreams() {
  fillClosedStreams();
  raiseNoSignalOnClosedPipes();
}

} // namespace
