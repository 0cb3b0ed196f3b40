// Hot keys through the Carbon Event Manager. desktop.h has types and constants of the same names as
// Carbon's, so every one is qualified here: ::Name is Carbon's, desktop::Name is ours.

#include "desktop/desktop.h"

#include <list>
#include <vector>

#include <Carbon/Carbon.h>

namespace {

// One installed handler: the caller's function and data, and its event types in Carbon's form.
// Kept for the process's life, as the handler stays installed that long.
struct Installation {
  desktop::EventHandlerProcPtr handler = nullptr;
  void* userData = nullptr;
  std::vector<::EventTypeSpec> types;
};

// A list, so that no installation moves while Carbon holds its address. Main thread only.
std::list<Installation>& installations() {
  static std::list<Installation> all;
  return all;
}

// Carbon calls this for every installed handler and it hands the event on in our opaque types.
::OSStatus forwardEvent(::EventHandlerCallRef next, ::EventRef event, void* userData) {
  const auto& installation = *static_cast<const Installation*>(userData);
  return installation.handler(reinterpret_cast<desktop::EventHandlerCallRef>(next),
                              reinterpret_cast<desktop::EventRef>(event), installation.userData);
}

::EventTargetRef carbonTarget(desktop::EventTargetRef target) {
  return reinterpret_cast<::EventTargetRef>(target.value);
}

} // namespace

desktop::EventTargetRef desktop::applicationEventTarget() {
  return desktop::EventTargetRef{reinterpret_cast<std::uintptr_t>(::GetApplicationEventTarget())};
}

desktop::OSStatus desktop::installEventHandler(desktop::EventTargetRef target,
                                               desktop::EventHandlerProcPtr handler,
                                               std::uint32_t typeCount,
                                               const desktop::EventTypeSpec* typeList,
                                               void* userData) {
  Installation& installation = installations().emplace_back();
  installation.handler = handler;
  installation.userData = userData;
  for (std::uint32_t index = 0; index < typeCount; ++index) {
    installation.types.push_back(
        ::EventTypeSpec{typeList[index].eventClass, typeList[index].eventKind});
  }

  // Unqualified: the SDK may give NewEventHandlerUPP as a macro.
  static const ::EventHandlerUPP forwarder = NewEventHandlerUPP(forwardEvent);
  const ::OSStatus status =
      ::InstallEventHandler(carbonTarget(target), forwarder, installation.types.size(),
                            installation.types.data(), &installation, nullptr);
  if (status != ::noErr) {
    installations().pop_back(); // nothing refers to it
  }
  return status;
}

desktop::OSStatus desktop::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                               desktop::EventHotKeyID hotKeyID,
                                               desktop::EventTargetRef target,
                                               std::uint32_t options,
                                               std::optional<desktop::EventHotKeyRef>& hotKey) {
  ::EventHotKeyRef registration = nullptr;
  const ::OSStatus status =
      ::RegisterEventHotKey(keyCode, modifiers, ::EventHotKeyID{hotKeyID.signature, hotKeyID.id},
                            carbonTarget(target), options, &registration);
  // A failed registration leaves no reference behind, whatever the caller held before.
  hotKey.reset();
  if (status == ::noErr) {
    hotKey = desktop::EventHotKeyRef{reinterpret_cast<std::uintptr_t>(registration)};
  }
  return status;
}

desktop::OSStatus desktop::unregisterEventHotKey(desktop::EventHotKeyRef hotKey) {
  return ::UnregisterEventHotKey(reinterpret_cast<::EventHotKeyRef>(hotKey.value));
}
