#pragma once

// The signals that end desktopd, as a descriptor its poll loop watches with the sockets.

namespace desktopd {

// Catches SIGTERM and SIGINT from now on: each makes the returned descriptor readable, so
// that desktopd ends between two requests and removes its socket. -1 when that cannot be set up.
int watchEndingSignals();

} // namespace desktopd
