#include "events.h"

#include "observers.h"

#include <array>
#include <string_view>

namespace vdesk {

namespace {

struct EventKind {
  std::string_view name;
  // Delivers the event whose remaining fields reader holds, when they parse.
  void (*deliver)(wire::Reader& reader);
};

constexpr std::array eventKinds{
    EventKind{"activated",
              [](wire::Reader& reader) {
                if (reader.integer() && reader.atEnd()) {
                  activationObservers().notify();
                }
              }},
    EventKind{"screens",
              [](wire::Reader& reader) {
                if (reader.atEnd()) {
                  screenObservers().notify();
                }
              }},
    EventKind{"hotkey",
              [](wire::Reader& reader) {
                if (reader.integer() && reader.atEnd()) {
                  deliverHotKeyPress();
                }
              }},
};

} // namespace

void deliverEvent(const wire::Fields& event) {
  wire::Reader reader(event);
  std::optional<std::string> name = reader.text();
  for (const EventKind& kind : eventKinds) {
    if (name == kind.name) {
      kind.deliver(reader);
      return;
    }
  }
}

} // namespace vdesk
