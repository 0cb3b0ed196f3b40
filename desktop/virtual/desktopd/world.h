#pragma once

// One virtual desktop's state and the requests that read and change it (protocol/PROTOCOL.md). The
// world knows connections only by number and answers with lines to send; it does no I/O.

#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace desktopd {

using ConnectionId = std::uint64_t;

// Who sent a request: the connection and the process id in its peer credentials.
struct Requester {
  ConnectionId connection = 0;
  std::int32_t pid = 0;
};

// One line for one connection.
struct Message {
  ConnectionId to = 0;
  std::string line;
};

struct Application {
  std::int32_t pid = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> bundlePath;
  // Whether it runs its bundle's own executable, and whether LaunchServices launched it.
  bool runsBundleExecutable = true;
  bool launchedByLaunchServices = true;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Screen {
  Rect frame;
  Rect visibleFrame;
};

struct Combination {
  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;
  auto operator<=>(const Combination&) const = default;
};

struct Registration {
  std::int64_t ref = 0;
  Requester owner;
  Combination combination;
  // The identifier the program registered it under: a four-character code and a number.
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

struct ToolStart {
  std::string executable;
  std::vector<std::string> arguments;
};

struct ActivationRequest {
  std::int32_t requester = 0;
  std::int32_t target = 0;
  std::uint32_t options = 0;
};

struct OpenRequest {
  std::int32_t requester = 0;
  std::string bundlePath;
};

struct IconSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The most records of each kind kept (tool starts, activation and open requests, icons): past it
// the oldest goes, so that a client that floods them does not grow desktopd without bound.
inline constexpr std::size_t maxRecords = 10'000;

// What a request gives: the reply's fields ("ok" and its fields, or "error" and a message),
// and the events sent after the reply.
struct Outcome {
  wire::Fields reply;
  std::vector<Message> events;
};

// RegisterEventHotKey's eventHotKeyExistsErr.
inline constexpr std::int64_t hotKeyExistsStatus = -9878;

class World {
public:
  World();

  // Serves one request: the reply to the requester comes first, then the events that the
  // request caused, in the order they happened.
  std::vector<Message> handle(const Requester& requester, const wire::Fields& request);

  // Ends what a connection held: its hot-key registrations and its subscriptions.
  void endConnection(ConnectionId connection);

  // True once a client asked desktopd to end.
  bool shutdownRequested() const { return shutdownRequested_; }

private:
  // A request's handler reads the fields after the verb; none when they do not fit.
  using Handler = std::optional<Outcome> (World::*)(const Requester&, wire::Reader&);
  struct Verb {
    const char* name;
    const char* fields; // the fields after the verb, for the error on a malformed request
    Handler handler;
  };
  static const Verb verbs[];

  std::optional<Outcome> ping(const Requester&, wire::Reader&);
  std::optional<Outcome> launch(const Requester&, wire::Reader&);
  std::optional<Outcome> quit(const Requester&, wire::Reader&);
  std::optional<Outcome> front(const Requester&, wire::Reader&);
  std::optional<Outcome> frontmost(const Requester&, wire::Reader&);
  std::optional<Outcome> apps(const Requester&, wire::Reader&);
  std::optional<Outcome> activate(const Requester&, wire::Reader&);
  std::optional<Outcome> setScreens(const Requester&, wire::Reader&);
  std::optional<Outcome> getScreens(const Requester&, wire::Reader&);
  std::optional<Outcome> observe(const Requester&, wire::Reader&);
  std::optional<Outcome> registerHotKey(const Requester&, wire::Reader&);
  std::optional<Outcome> unregisterHotKey(const Requester&, wire::Reader&);
  std::optional<Outcome> press(const Requester&, wire::Reader&);
  std::optional<Outcome> reserve(const Requester&, wire::Reader&);
  std::optional<Outcome> release(const Requester&, wire::Reader&);
  std::optional<Outcome> hotkeys(const Requester&, wire::Reader&);
  std::optional<Outcome> setIcon(const Requester&, wire::Reader&);
  std::optional<Outcome> icon(const Requester&, wire::Reader&);
  std::optional<Outcome> startTool(const Requester&, wire::Reader&);
  std::optional<Outcome> launches(const Requester&, wire::Reader&);
  std::optional<Outcome> activations(const Requester&, wire::Reader&);
  std::optional<Outcome> failLaunches(const Requester&, wire::Reader&);
  std::optional<Outcome> refuseActivations(const Requester&, wire::Reader&);
  std::optional<Outcome> openApplication(const Requester&, wire::Reader&);
  std::optional<Outcome> opens(const Requester&, wire::Reader&);
  std::optional<Outcome> shutdown(const Requester&, wire::Reader&);

  Outcome serve(const Requester& requester, const wire::Fields& request);
  const Application* findApplication(std::int32_t pid) const;
  // Makes a running application frontmost and tells every activation subscriber.
  std::vector<Message> bringToFront(std::int32_t pid);
  // bringToFront on the first running application, in launch order, with that bundle path;
  // nothing when none has it.
  std::vector<Message> bringBundleToFront(const std::string& bundlePath);

  std::vector<Application> applications_;
  std::optional<std::int32_t> frontmost_;
  std::vector<Screen> screens_;
  std::vector<Registration> registrations_;
  std::set<Combination> reserved_;
  struct Icon {
    IconSize size;
    std::uint64_t setting = 0; // when it was last set, in the order of iconsBySetting_
  };
  void recordIcon(const std::string& key, IconSize size);

  std::map<std::string, Icon> icons_;
  std::map<std::uint64_t, std::string> iconsBySetting_; // the keys of icons_, oldest first
  std::uint64_t nextIconSetting_ = 0;
  std::deque<ToolStart> toolStarts_;
  std::deque<ActivationRequest> activationRequests_;
  std::optional<std::string> launchFailure_;
  std::deque<OpenRequest> openRequests_;
  bool activationsRefused_ = false;
  std::set<ConnectionId> activationSubscribers_;
  std::set<ConnectionId> screenSubscribers_;
  std::int64_t nextRef_ = 1;
  bool shutdownRequested_ = false;
};

} // namespace desktopd
