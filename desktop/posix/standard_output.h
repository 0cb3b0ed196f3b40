#pragma once

// The half of writeStandardOutput that is plain POSIX, shared by both backends. What a closed
// pipe does to the process (SIGPIPE) is each backend's own to settle around it.

#include <string_view>

namespace desktop::posix {

// Writes bytes to standard output whole: one write, retried on a short write or an
// interruption, and after waiting for room when the descriptor is non-blocking and full.
// Nothing is buffered in the process, and calls from several threads never interleave. False
// when standard output can no longer be written.
bool writeStandardOutputWhole(std::string_view bytes);

} // namespace desktop::posix
