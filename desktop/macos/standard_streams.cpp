// Standard output and standard error raise no SIGPIPE, from before main in every program.

#include <fcntl.h>
#include <unistd.h>

namespace {

// A write to either stream whose reader has gone then fails with EPIPE instead of raising
// SIGPIPE: the programs' lines on standard output, and the log lines that CoreFoundation copies
// onto standard error when it is a pipe, a file or a socket, which can come from any framework
// call, the first included. The flag is set on these two descriptors alone and SIGPIPE's
// disposition is left alone, since every child inherits that. Where the flag cannot be set, as
// on a closed descriptor, the program goes on all the same.
__attribute__((constructor)) void raiseNoSignalOnClosedStreams() {
  fcntl(STDOUT_FILENO, F_SETNOSIGPIPE, 1);
  fcntl(STDERR_FILENO, F_SETNOSIGPIPE, 1);
}

} // namespace
