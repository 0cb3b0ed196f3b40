#include "observers.h"

#include "connection.h"

namespace vdesk {

desktop::Token Observers::add(desktop::Task handler) {
  auto held = std::make_shared<desktop::Task>(std::move(handler));
  {
    std::lock_guard lock(mutex_);
    handlers_.push_back(held);
  }
  std::call_once(subscribed_, [this] { desktopConnection().request({"observe", topic_}); });
  return held;
}

// Never destroyed: events may still be delivered while the process ends.
Observers& activationObservers() {
  static Observers& observers = *new Observers("activations");
  return observers;
}

Observers& screenObservers() {
  static Observers& observers = *new Observers("screens");
  return observers;
}

} // namespace vdesk
