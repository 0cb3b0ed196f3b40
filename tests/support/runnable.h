#pragma once

// Running a program of this build as another user, also when the build lies where that user
// may not go (a clone inside a folder of mode 0700, as mktemp -d makes one).

#include "harness.h"

#include <string>

namespace harness {

// A path from which user may run the program at path: path itself when the user may execute
// it there; otherwise a copy, made once per program, in a folder that every user may enter and
// that goes when the tests end. Throws, saying why, when no copy can be made.
std::string runnableBy(const User& user, const std::string& path);

} // namespace harness
