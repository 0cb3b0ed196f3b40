#pragma once

// The handlers of one notification, each kept for as long as its token is held.

#include "desktop/desktop.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vdesk {

class Observers {
public:
  desktop::Token add(desktop::Task handler) {
    auto held = std::make_shared<desktop::Task>(std::move(handler));
    std::lock_guard lock(mutex_);
    handlers_.push_back(held);
    return held;
  }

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
  std::mutex mutex_;
  std::vector<std::weak_ptr<desktop::Task>> handlers_;
};

} // namespace vdesk
