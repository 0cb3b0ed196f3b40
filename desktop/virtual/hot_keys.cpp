// Carbon-style event handlers and hot keys, on the virtual desktop.

#include "desktop/desktop.h"

#include "connection.h"
#include "events.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {

using namespace desktop;

constexpr OSStatus paramErr = -50;
constexpr OSStatus eventHotKeyInvalidErr = -9879;
// The status of a registration that desktopd did not answer.
constexpr OSStatus eventInternalErr = -9868;

struct InstalledHandler {
  EventHandlerProcPtr handler;
  std::vector<EventTypeSpec> types;
  void* userData;

  bool handles(FourCharCode eventClass, std::uint32_t eventKind) const {
    return std::any_of(types.begin(), types.end(), [&](const EventTypeSpec& type) {
      return type.eventClass == eventClass && type.eventKind == eventKind;
    });
  }
};

// The handlers and the registrations of this process. Installed and registered on the main
// thread, read there by the delivery of presses; the lock keeps any other caller safe.
struct HotKeys {
  std::mutex mutex;
  std::vector<InstalledHandler> handlers;
  std::set<std::uintptr_t> registered;
};

HotKeys& hotKeys() {
  static HotKeys& state = *new HotKeys;
  return state;
}

} // namespace

namespace vdesk {

// A press reaches the handlers only while its registration holds, so one that was on its
// way when the combination was unregistered is dropped.
void deliverHotKeyPress(std::uintptr_t hotKey) {
  std::vector<InstalledHandler> pressHandlers;
  {
    std::lock_guard lock(hotKeys().mutex);
    if (!hotKeys().registered.contains(hotKey)) {
      return;
    }
    for (const InstalledHandler& installed : hotKeys().handlers) {
      if (installed.handles(kEventClassKeyboard, kEventHotKeyPressed)) {
        pressHandlers.push_back(installed);
      }
    }
  }
  for (const InstalledHandler& installed : pressHandlers) {
    installed.handler(nullptr, nullptr, installed.userData);
  }
}

} // namespace vdesk

namespace desktop {

// One process, one target: the application's.
EventTargetRef applicationEventTarget() {
  return EventTargetRef{1};
}

OSStatus installEventHandler(EventTargetRef, EventHandlerProcPtr handler, std::uint32_t typeCount,
                             const EventTypeSpec* typeList, void* userData) {
  if (handler == nullptr || (typeCount > 0 && typeList == nullptr)) {
    return paramErr;
  }
  std::lock_guard lock(hotKeys().mutex);
  hotKeys().handlers.push_back(InstalledHandler{
      handler, std::vector<EventTypeSpec>(typeList, typeList + typeCount), userData});
  return noErr;
}

OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef, std::uint32_t, std::optional<EventHotKeyRef>& hotKey) {
  hotKey.reset();
  std::optional<wire::Fields> reply = vdesk::desktopConnection().ask(wire::Writer()
                                                                         .text("register")
                                                                         .integer(keyCode)
                                                                         .integer(modifiers)
                                                                         .integer(id.signature)
                                                                         .integer(id.id)
                                                                         .fields());
  if (!reply) {
    return eventInternalErr;
  }
  wire::Reader reader(*reply);
  std::optional<std::int64_t> status = reader.integer();
  std::optional<std::int64_t> reference = reader.integer();
  if (!status || !reference || !reader.atEnd() || *status < INT32_MIN || *status > INT32_MAX) {
    return eventInternalErr;
  }
  if (*status != noErr) {
    return static_cast<OSStatus>(*status);
  }
  if (*reference <= 0) {
    return eventInternalErr;
  }
  auto value = static_cast<std::uintptr_t>(*reference);
  {
    std::lock_guard lock(hotKeys().mutex);
    hotKeys().registered.insert(value);
  }
  hotKey = EventHotKeyRef{value};
  return noErr;
}

OSStatus unregisterEventHotKey(EventHotKeyRef hotKey) {
  {
    std::lock_guard lock(hotKeys().mutex);
    if (hotKeys().registered.erase(hotKey.value) == 0) {
      return eventHotKeyInvalidErr;
    }
  }
  std::optional<wire::Fields> reply = vdesk::desktopConnection().ask(
      wire::Writer().text("unregister").integer(static_cast<std::int64_t>(hotKey.value)).fields());
  return reply ? noErr : eventInternalErr;
}

} // namespace desktop
