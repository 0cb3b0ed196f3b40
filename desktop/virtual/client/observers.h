#pragma once

// The handlers of one of desktopd's notifications, each kept for as long as its token is held.

#include "desktop/desktop.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vdesk {

class Observers {
public:
  // topic: what `observe` subscribes to, `activations` or `screens`.
  explicit Observers(std::string topic) : topic_(std::move(topic)) {}

  // Keeps handler, subscribing this process to the topic on the first call.
  desktop::Token add(desktop::Task handler);

  // Calls every live handler in the order they were added; a handler may add another.
  void notify() {
    std::vector<std::shared_ptr<desktop::Task>> live;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(handlers_, [](const auto& handler) { return handler.expired(); });
      for (const auto& handler : handlers_) {
        if (auto held = handler.lock()) {
          live.push_back(std::move(held));
        }
      }
    }
    for (const auto& handler : live) {
      (*handler)();
    }
  }

private:
  std::string topic_;
  std::once_flag subscribed_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<desktop::Task>> handlers_;
};

// Called after each activation of an application (`event activated`).
Observers& activationObservers();
// Called after each change of the screens' configuration (`event screens`).
Observers& screenObservers();

} // namespace vdesk
