#pragma once

// desktopd's listening socket.

#include <string>

namespace desktopd {

// Listens on a Unix socket at path that only this user may reach: creates a missing parent
// folder with mode 0700 and replaces a stale socket file that nobody serves. Returns the
// non-blocking, close-on-exec descriptor, or -1 with failure set to a message for a person
// (the socket is served already, among others).
int listenOnSocket(const std::string& path, std::string& failure);

} // namespace desktopd
