#pragma once

// What the shortcut is known by to the Carbon Event Manager: the registration's identifier and
// the one event type that the handler is installed for. Both are four-character codes, the
// first letter in the most significant byte, as Carbon's own constants are.

#include "desktop/desktop.h"

inline constexpr desktop::EventHotKeyID shortcutID{desktop::fourCharCode("CHRD"), 1};
// Handed to the event handler's installation by address, so it lives as long as the process.
inline constexpr desktop::EventTypeSpec eventType{desktop::kEventClassKeyboard,
                                                  desktop::kEventHotKeyPressed};
