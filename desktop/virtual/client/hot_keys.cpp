// Carbon-style event handlers and hot keys, on the virtual desktop.

#include "desktop/desktop.h"

#include "connection.h"
#include "events.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>

namespace {

using namespace desktop;

constexpr OSStatus paramErr = -50;
constexpr OSStatus eventHotKeyInvalidErr = -9879;
// The status of a request that desktopd did not answer.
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

// The installed handlers. Installed on the main thread and read there by the delivery of
// presses; the lock keeps any other caller safe.
struct Handlers {
  std::mutex mutex;
  std::vector<InstalledHandler> installed;
};

Handlers& handlers() {
  static Handlers& state = *new Handlers;
  return state;
}

} // namespace

namespace vdesk {

// desktopd sends a press only to the connection that registered the combination.
void deliverHotKeyPress() {
  std::vector<InstalledHandler> pressHandlers;
  {
    std::lock_guard lock(handlers().mutex);
    std::copy_if(handlers().installed.begin(), handlers().installed.end(),
                 std::back_inserter(pressHandlers), [](const InstalledHandler& installed) {
                   return installed.handles(kEventClassKeyboard, kEventHotKeyPressed);
                 });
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
  std::lock_guard lock(handlers().mutex);
  handlers().installed.push_back(InstalledHandler{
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
  if (!status || !reference || !reader.atEnd() || *status < std::numeric_limits<OSStatus>::min() ||
      *status > std::numeric_limits<OSStatus>::max()) {
    return eventInternalErr;
  }
  if (*status != noErr) {
    return static_cast<OSStatus>(*status);
  }
  if (*reference <= 0) {
    return eventInternalErr;
  }
  hotKey = EventHotKeyRef{static_cast<std::uintptr_t>(*reference)};
  return noErr;
}

OSStatus unregisterEventHotKey(EventHotKeyRef hotKey) {
  std::optional<vdesk::Reply> reply = vdesk::desktopConnection().request(
      wire::Writer().text("unregister").integer(static_cast<std::int64_t>(hotKey.value)).fields());
  if (!reply) {
    return eventInternalErr;
  }
  return reply->ok ? noErr : eventHotKeyInvalidErr;
}

} // namespace desktop
