#pragma once

// Where the virtual desktop's socket is, and the checks both of its ends make.

#include <optional>
#include <string>
#include <string_view>

namespace vdesk {

// VIRTUAL_DESKTOP when set and not empty; else $XDG_RUNTIME_DIR/virtual-desktop when
// XDG_RUNTIME_DIR is set; else /tmp/virtual-desktop-UID/socket.
std::string socketPath();

// True when the peer of a connected Unix socket runs as this process's user.
bool peerIsOwnUser(int fd);

// A connected socket to desktopd whose peer passed the user check, or -1 when none is
// reachable. The descriptor is close-on-exec.
int connectToDesktop();

// Sends all of bytes, retrying short sends and interruptions; never raises SIGPIPE.
bool sendAll(int fd, std::string_view bytes);

// Writes all of bytes to a descriptor, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view bytes);

} // namespace vdesk
