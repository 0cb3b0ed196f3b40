#pragma once

// The process's main loop: the run loop that the main thread runs.

#include "run_loop.h"

namespace vdesk {

RunLoop& mainLoop();

} // namespace vdesk
