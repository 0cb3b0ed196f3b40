#pragma once

#include <string>

// The text of the last work-area line written, without its line feed; empty before the first.
// Main thread only.
extern std::string last;

// Samples the screens and writes one work-area line when its text differs from last. Ends the
// process with status 0 when standard output can no longer be written. Main thread only.
void publish();
