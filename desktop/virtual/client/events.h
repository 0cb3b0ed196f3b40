#pragma once

// desktopd's events, delivered on the main loop in the order desktopd sent them.

#include "wire.h"

namespace vdesk {

// Hands the fields after `event` to what the event concerns; an event of an unknown kind,
// or one that does not parse, is dropped.
void deliverEvent(const wire::Fields& event);

// `hotkey REF`: a combination that this process registered was pressed (hot_keys.cpp).
void deliverHotKeyPress();

} // namespace vdesk
