#pragma once

// Where the virtual desktop's socket is, and the checks both of its ends make.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vdesk {

// VIRTUAL_DESKTOP when set and not empty; else $XDG_RUNTIME_DIR/virtual-desktop when
// XDG_RUNTIME_DIR is set; else /tmp/virtual-desktop-UID/socket.
std::string socketPath();

// True when the peer of a connected Unix socket runs as this process's user.
bool peerIsOwnUser(int fd);

// The process id of a connected Unix socket's peer, or 0 when it is not known.
std::int32_t peerProcess(int fd);

// A new Unix stream socket, close-on-exec, or -1.
int openStreamSocket();

// The next connection waiting on a listening socket, non-blocking and close-on-exec, or -1
// with errno set as accept sets it.
int acceptConnection(int listener);

// Sends what the socket takes of bytes, as send does, but never raises SIGPIPE.
ssize_t sendSome(int fd, std::string_view bytes);

// A connected socket to desktopd whose peer passed the user check, or -1 when none is
// reachable. The descriptor is close-on-exec.
int connectToDesktop();

// Sends all of bytes, retrying short sends and interruptions; never raises SIGPIPE.
bool sendAll(int fd, std::string_view bytes);

// Writes all of bytes to a descriptor, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view bytes);

} // namespace vdesk
