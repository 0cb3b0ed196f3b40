#pragma once

// The shortcut agent's state and operations, shared by its files. After start-up all of it
// is used on the main thread only; the reading thread touches none of it.

#include "command_lines.h"
#include "desktop/desktop.h"
#include "shortcut_identity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- Start-up and owner watch (main.cpp)

extern desktop::ApplicationRef application;
extern std::int32_t ownerPID;
// The registered shortcut; none while it is not registered.
extern std::optional<desktop::EventHotKeyRef> hotKey;
extern bool paused;
extern desktop::Token activationObserver;
extern desktop::Token parentWatch;
extern desktop::Token activity;

// Writes one status line, line feed included, in a single write.
void output(std::string_view text);

// Ends the agent when the owner's process id no longer names a process.
void checkOwner();

// ---- Arming (arming.cpp)

inline constexpr std::string_view proToolsBundleID = "com.avid.ProTools";

bool proToolsIsFrontmost();
// Registers the shortcut while Pro Tools is frontmost and the agent is not paused, and
// unregisters it otherwise.
void updateHotKey(std::uint32_t keyCode, std::uint32_t modifiers);
desktop::OSStatus hotKeyHandler(desktop::EventHandlerCallRef nextHandler, desktop::EventRef event,
                                void* userData);

// ---- Command channel (commands.cpp)

// The reading thread: hands every command of standard input to the main thread, in the order
// read, then ends the process at end of input.
[[noreturn]] void readCommands(std::uint32_t keyCode, std::uint32_t modifiers);
// Carries out one command on the main thread.
void handleCommand(Command command, std::uint32_t keyCode, std::uint32_t modifiers);

// ---- Focus hand-off (handoff.cpp)

// Asks the system to activate the owner; where a short moment later the owner is not frontmost,
// has LaunchServices open its bundle.
void activateOwner();
// Called on every activation: ends ACTIVATE's pending check once the owner is frontmost.
void endOwnerCheckOnceOwnerIsFrontmost();
void returnToProTools();
