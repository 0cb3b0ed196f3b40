/*
 * Simulates one desktop's state and answers requests that read or change it. handle passes each
 * decoded request to serve, which finds the verb in the verbs table and calls its member handler
 * with a Reader placed after the verb. A handler returns nothing when the fields do not fit, which
 * becomes an error naming the expected fields; otherwise it returns the reply fields and any
 * events for other connections. The handlers share the running applications, the frontmost process
 * id, screens, hot-key registrations, reserved combinations, icons, subscriber sets and bounded
 * request records. endConnection must be called when a connection closes so that its registrations
 * and subscriptions stop receiving events.
 */
#include "world.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace desktopd {

namespace {

// Every successful reply starts with "ok"; callers append their own fields to the writer this
// returns.
wire::Writer okWriter() {
  wire::Writer writer;
  writer.text("ok");
  return writer;
}

Outcome answer(const wire::Writer& writer, std::vector<Message> events = {}) {
  return {writer.fields(), std::move(events)};
}

Outcome done(std::vector<Message> events = {}) {
  return answer(okWriter(), std::move(events));
}

// An error reply carries no events, so a refused request never notifies a subscriber.
Outcome refuse(std::string message) {
  return {{"error", std::move(message)}, {}};
}

// Keeps the deque at no more than maxRecords entries: the push that would make it 10,001 drops the
// oldest.
template <typename Record> void keepRecord(std::deque<Record>& records, Record record) {
  records.push_back(std::move(record));
  if (records.size() > maxRecords) {
    records.pop_front();
  }
}

// Accepts only 1 through INT32_MAX; 0, -1 or 2147483648 give nothing, so the handler reports the
// request as malformed.
std::optional<std::int32_t> readPid(wire::Reader& fields) {
  std::optional<std::int64_t> value = fields.integer();
  if (!value || *value <= 0 || *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::optional<std::uint32_t> readUnsigned32(wire::Reader& fields) {
  std::optional<std::int64_t> value = fields.integer();
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

// A yes or no: 1 or 0.
std::optional<bool> readFlag(wire::Reader& fields) {
  // Any other integer, such as 2, fails rather than counting as true.
  std::optional<std::int64_t> value = fields.integer();
  if (!value || (*value != 0 && *value != 1)) {
    return std::nullopt;
  }
  return *value == 1;
}

std::optional<Combination> readCombination(wire::Reader& fields) {
  // Both fields are read before either is checked; a failure in either makes the whole combination
  // absent.
  std::optional<std::uint32_t> keyCode = readUnsigned32(fields);
  std::optional<std::uint32_t> modifiers = readUnsigned32(fields);
  if (!keyCode || !modifiers) {
    return std::nullopt;
  }
  return Combination{*keyCode, *modifiers};
}

// A list's element count. Nothing is reserved for it: a count larger than the line holds
// fails at the first missing element.
std::optional<std::size_t> readCount(wire::Reader& fields) {
  std::optional<std::int64_t> count = fields.integer();
  // Zero is accepted and gives an empty list.
  if (!count || *count < 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*count);
}

// The order x, y, width, height matches writeRect, so get-screens answers in the layout that
// screens accepted; sizes are not checked for sign.
std::optional<Rect> readRect(wire::Reader& fields) {
  std::optional<double> x = fields.number();
  std::optional<double> y = fields.number();
  std::optional<double> width = fields.number();
  std::optional<double> height = fields.number();
  if (!x || !y || !width || !height) {
    return std::nullopt;
  }
  return Rect{*x, *y, *width, *height};
}

void writeRect(wire::Writer& writer, const Rect& rect) {
  writer.number(rect.x).number(rect.y).number(rect.width).number(rect.height);
}

// Writes the five fields in the order launch reads them, with the flags as 1 or 0.
void writeApplication(wire::Writer& writer, const Application& application) {
  writer.integer(application.pid)
      .optionalText(application.bundleIdentifier)
      .optionalText(application.bundlePath)
      .integer(application.runsBundleExecutable ? 1 : 0)
      .integer(application.launchedByLaunchServices ? 1 : 0);
}

// The key under which a path's icon is kept, so that /a/./b and /a/b name one file.
std::string iconKey(const std::string& path) {
  // lexically_normal works on the text alone, so "." and ".." are folded without touching the
  // filesystem and symbolic links are not followed; the loop then turns "/a/b/" into "/a/b" while
  // leaving "/" as it is.
  std::string key = std::filesystem::path(path).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') {
    key.pop_back();
  }
  return key;
}

bool isOpenApplication(const ToolStart& start) {
  // Matches exactly "/usr/bin/open -a X"; X is then treated as a bundle path by
  // bringBundleToFront.
  return start.executable == "/usr/bin/open" && start.arguments.size() == 2 &&
         start.arguments[0] == "-a";
}

} // namespace

// serve scans this table for the first entry whose name equals the request's first field; the
// fields text is used only in the malformed-request error.
const World::Verb World::verbs[] = {
    {"ping", "", &World::ping},
    {"launch", "PID BUNDLE_ID BUNDLE_PATH BUNDLE_EXECUTABLE LAUNCHSERVICES", &World::launch},
    {"quit", "PID", &World::quit},
    {"front", "PID", &World::front},
    {"frontmost", "", &World::frontmost},
    {"apps", "", &World::apps},
    {"activate", "PID OPTIONS", &World::activate},
    {"screens", "QUIET LIST", &World::setScreens},
    {"get-screens", "", &World::getScreens},
    {"observe", "activations|screens", &World::observe},
    {"register", "KEYCODE MODIFIERS SIGNATURE ID", &World::registerHotKey},
    {"unregister", "REF", &World::unregisterHotKey},
    {"press", "KEYCODE MODIFIERS", &World::press},
    {"reserve", "KEYCODE MODIFIERS", &World::reserve},
    {"release", "KEYCODE MODIFIERS", &World::release},
    {"hotkeys", "", &World::hotkeys},
    {"set-icon", "PATH WIDTH HEIGHT", &World::setIcon},
    {"icon", "PATH", &World::icon},
    {"start-tool", "EXECUTABLE ARGUMENTS", &World::startTool},
    {"launches", "", &World::launches},
    {"activations", "", &World::activations},
    {"fail-launches", "DESCRIPTION", &World::failLaunches},
    {"refuse-activations", "0|1", &World::refuseActivations},
    {"open-application", "BUNDLE_PATH", &World::openApplication},
    {"opens", "", &World::opens},
    {"shutdown", "", &World::shutdown},
};

// Until a screens request replaces it, the list holds one screen whose visible frame is smaller
// than its frame.
World::World() : screens_{{{0, 0, 1440, 900}, {0, 70, 1440, 805}}} {}

std::vector<Message> World::handle(const Requester& requester, const wire::Fields& request) {
  Outcome outcome = serve(requester, request);
  // The size check leaves out the encoded line's last byte before comparing with maxLineBytes.
  std::string reply = wire::encodeLine(outcome.reply);
  // A reply the client could not read as one line is refused instead.
  if (reply.size() - 1 > wire::maxLineBytes) {
    // Only the reply is replaced: changes the handler already made, and its events, still stand.
    reply = wire::encodeLine({"error", "the answer is too long for one line"});
  }
  // The reply goes first, then the events in the order the handler produced them.
  std::vector<Message> messages{{requester.connection, std::move(reply)}};
  for (Message& event : outcome.events) {
    messages.push_back(std::move(event));
  }
  return messages;
}

Outcome World::serve(const Requester& requester, const wire::Fields& request) {
  auto verb = std::find_if(std::begin(verbs), std::end(verbs), [&](const Verb& candidate) {
    // An empty request matches no verb and is answered with "unknown request".
    return !request.empty() && request.front() == candidate.name;
  });
  if (verb == std::end(verbs)) {
    return refuse("unknown request");
  }
  // Index 1 skips the verb, so handlers read only their own fields.
  wire::Reader fields(request, 1);
  std::optional<Outcome> outcome = (this->*verb->handler)(requester, fields);
  // For example, "quit" with no field gives "malformed request, expected: quit PID"; for ping,
  // whose fields text is empty, no trailing space is added.
  if (!outcome) {
    return refuse(std::string("malformed request, expected: ") + verb->name +
                  (verb->fields[0] != '\0' ? " " : "") + verb->fields);
  }
  return *outcome;
}

void World::endConnection(ConnectionId connection) {
  // Reserved combinations and the request records are not tied to a connection and stay.
  std::erase_if(registrations_, [&](const Registration& registration) {
    return registration.owner.connection == connection;
  });
  activationSubscribers_.erase(connection);
  screenSubscribers_.erase(connection);
}

// The pointer points into applications_ and is invalidated when launch appends or quit erases, so
// use it at once.
const Application* World::findApplication(std::int32_t pid) const {
  auto found = std::find_if(applications_.begin(), applications_.end(),
                            [&](const Application& application) { return application.pid == pid; });
  return found == applications_.end() ? nullptr : &*found;
}

std::vector<Message> World::bringToFront(std::int32_t pid) {
  // The pid is not checked here; every caller checks first, so frontmost_ always names a running
  // application. An event is sent even when the pid is already frontmost.
  frontmost_ = pid;
  std::vector<Message> events;
  wire::Writer event;
  event.text("event").text("activated").integer(pid);
  for (ConnectionId subscriber : activationSubscribers_) {
    // Every subscriber gets the same line, in ascending connection id order.
    events.push_back({subscriber, event.line()});
  }
  return events;
}

std::vector<Message> World::bringBundleToFront(const std::string& bundlePath) {
  auto found =
      std::find_if(applications_.begin(), applications_.end(), [&](const Application& application) {
        // An application without a bundle path never matches, since an absent value equals no
        // string.
        return application.bundlePath == bundlePath;
      });
  if (found == applications_.end()) {
    return {};
  }
  return bringToFront(found->pid);
}

std::optional<Outcome> World::ping(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  return answer(okWriter().text("pong"));
}

std::optional<Outcome> World::launch(const Requester&, wire::Reader& fields) {
  std::optional<std::int32_t> pid = readPid(fields);
  // All five fields are read before any is validated, so one failure reports the whole request as
  // malformed.
  auto bundleIdentifier = fields.optionalText();
  auto bundlePath = fields.optionalText();
  std::optional<bool> runsBundleExecutable = readFlag(fields);
  std::optional<bool> launchedByLaunchServices = readFlag(fields);
  // Only an application with a bundle can run the bundle's own executable.
  if (!pid || !bundleIdentifier || !bundlePath || !runsBundleExecutable ||
      !launchedByLaunchServices || !fields.atEnd() || (*runsBundleExecutable && !*bundlePath)) {
    return std::nullopt;
  }
  Application application{*pid, *bundleIdentifier, *bundlePath, *runsBundleExecutable,
                          *launchedByLaunchServices};
  // A relaunch under a running process id takes that application's place.
  auto running = std::find_if(applications_.begin(), applications_.end(),
                              [&](const Application& candidate) { return candidate.pid == *pid; });
  // The replacement keeps its place in launch order, and stays frontmost if it was; no event is
  // sent.
  if (running != applications_.end()) {
    *running = std::move(application);
  } else {
    applications_.push_back(std::move(application));
  }
  return done();
}

std::optional<Outcome> World::quit(const Requester&, wire::Reader& fields) {
  std::optional<std::int32_t> pid = readPid(fields);
  if (!pid || !fields.atEnd()) {
    return std::nullopt;
  }
  // erase_if returns the number removed; zero means the pid was unknown.
  if (std::erase_if(applications_,
                    [&](const Application& application) { return application.pid == *pid; }) == 0) {
    return refuse("no application with process id " + std::to_string(*pid));
  }
  if (frontmost_ == *pid) {
    // No other application becomes frontmost and no event is sent.
    frontmost_.reset();
  }
  return done();
}

std::optional<Outcome> World::front(const Requester&, wire::Reader& fields) {
  std::optional<std::int32_t> pid = readPid(fields);
  if (!pid || !fields.atEnd()) {
    return std::nullopt;
  }
  // Unlike activate, an unknown pid is refused with an error instead of ignored.
  if (findApplication(*pid) == nullptr) {
    return refuse("no application with process id " + std::to_string(*pid));
  }
  return done(bringToFront(*pid));
}

std::optional<Outcome> World::frontmost(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  // frontmost_ always names a running application, so the lookup cannot fail; with none frontmost
  // the reply is "ok" alone.
  if (frontmost_) {
    writeApplication(reply, *findApplication(*frontmost_));
  }
  return answer(reply);
}

std::optional<Outcome> World::apps(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  // The count comes first, then five fields per application in launch order.
  reply.integer(static_cast<std::int64_t>(applications_.size()));
  for (const Application& application : applications_) {
    writeApplication(reply, application);
  }
  return answer(reply);
}

std::optional<Outcome> World::activate(const Requester& requester, wire::Reader& fields) {
  std::optional<std::int32_t> pid = readPid(fields);
  std::optional<std::uint32_t> options = readUnsigned32(fields);
  if (!pid || !options || !fields.atEnd()) {
    return std::nullopt;
  }
  // Recorded before the refusal and unknown-pid checks, so those requests still appear in
  // "activations"; requester.pid comes from the connection, not from the fields. The reply is "ok"
  // either way, and only an activated event shows that it took effect.
  keepRecord(activationRequests_, {requester.pid, *pid, *options});
  if (activationsRefused_ || findApplication(*pid) == nullptr) {
    return done();
  }
  return done(bringToFront(*pid));
}

std::optional<Outcome> World::setScreens(const Requester&, wire::Reader& fields) {
  std::optional<std::int64_t> quiet = fields.integer();
  std::optional<std::size_t> count = readCount(fields);
  if (!quiet || (*quiet != 0 && *quiet != 1) || !count) {
    return std::nullopt;
  }
  std::vector<Screen> screens;
  // Each screen takes eight numbers, so a count of 2 needs sixteen numbers after it.
  for (std::size_t index = 0; index < *count; ++index) {
    std::optional<Rect> frame = readRect(fields);
    std::optional<Rect> visibleFrame = readRect(fields);
    if (!frame || !visibleFrame) {
      return std::nullopt;
    }
    screens.push_back({*frame, *visibleFrame});
  }
  // screens_ is replaced only after the whole list is parsed, so a malformed request leaves the
  // old list; a count of zero leaves no screens.
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  screens_ = std::move(screens);
  std::vector<Message> events;
  // The event carries no data, so subscribers must ask get-screens; a quiet value of 1 changes the
  // list with no event.
  if (*quiet == 0) {
    std::string event = wire::encodeLine({"event", "screens"});
    for (ConnectionId subscriber : screenSubscribers_) {
      events.push_back({subscriber, event});
    }
  }
  return done(std::move(events));
}

std::optional<Outcome> World::getScreens(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  // The layout is that of the screens request without its quiet flag.
  reply.integer(static_cast<std::int64_t>(screens_.size()));
  for (const Screen& screen : screens_) {
    writeRect(reply, screen.frame);
    writeRect(reply, screen.visibleFrame);
  }
  return answer(reply);
}

std::optional<Outcome> World::observe(const Requester& requester, wire::Reader& fields) {
  std::optional<std::string> topic = fields.text();
  if (!topic || !fields.atEnd()) {
    return std::nullopt;
  }
  // Inserting into a set makes repeated observe requests harmless; an unknown topic counts as
  // malformed, not refused.
  if (*topic == "activations") {
    activationSubscribers_.insert(requester.connection);
  } else if (*topic == "screens") {
    screenSubscribers_.insert(requester.connection);
  } else {
    return std::nullopt;
  }
  return done();
}

std::optional<Outcome> World::registerHotKey(const Requester& requester, wire::Reader& fields) {
  std::optional<Combination> combination = readCombination(fields);
  std::optional<std::uint32_t> signature = readUnsigned32(fields);
  std::optional<std::uint32_t> id = readUnsigned32(fields);
  if (!combination || !signature || !id || !fields.atEnd()) {
    return std::nullopt;
  }
  // The duplicate check looks only at this connection, so two connections may hold the same
  // combination and a press reaches both.
  bool heldAlready = std::any_of(registrations_.begin(), registrations_.end(),
                                 [&](const Registration& registration) {
                                   return registration.owner.connection == requester.connection &&
                                          registration.combination == *combination;
                                 });
  if (heldAlready || reserved_.contains(*combination)) {
    // A combination reserved by anyone is refused to everyone, with the exists status and a
    // reference of 0.
    return answer(okWriter().integer(hotKeyExistsStatus).integer(0));
  }
  // References start at 1, grow by one and are never reused, even after an unregister.
  std::int64_t ref = nextRef_++;
  registrations_.push_back({ref, requester, *combination, *signature, *id});
  return answer(okWriter().integer(0).integer(ref));
}

std::optional<Outcome> World::unregisterHotKey(const Requester& requester, wire::Reader& fields) {
  std::optional<std::int64_t> ref = fields.integer();
  if (!ref || !fields.atEnd()) {
    return std::nullopt;
  }
  // Only the owning connection can remove a registration; another connection's reference is
  // refused.
  if (std::erase_if(registrations_, [&](const Registration& registration) {
        return registration.ref == *ref && registration.owner.connection == requester.connection;
      }) == 0) {
    return refuse("no such registration of this connection");
  }
  return done();
}

std::optional<Outcome> World::press(const Requester&, wire::Reader& fields) {
  std::optional<Combination> combination = readCombination(fields);
  if (!combination || !fields.atEnd()) {
    return std::nullopt;
  }
  std::vector<Message> events;
  // reserved_ is not consulted, so a registration made before its combination was reserved still
  // receives presses; each match gets an event with its own reference, in registration order.
  for (const Registration& registration : registrations_) {
    if (registration.combination == *combination) {
      wire::Writer event;
      event.text("event").text("hotkey").integer(registration.ref);
      events.push_back({registration.owner.connection, event.line()});
    }
  }
  wire::Writer reply = okWriter();
  reply.text(events.empty() ? "unclaimed" : "delivered");
  return answer(reply, std::move(events));
}

std::optional<Outcome> World::reserve(const Requester&, wire::Reader& fields) {
  std::optional<Combination> combination = readCombination(fields);
  if (!combination || !fields.atEnd()) {
    return std::nullopt;
  }
  // Reserving twice is harmless; a later release removes the reservation at once.
  reserved_.insert(*combination);
  return done();
}

std::optional<Outcome> World::release(const Requester&, wire::Reader& fields) {
  std::optional<Combination> combination = readCombination(fields);
  if (!combination || !fields.atEnd()) {
    return std::nullopt;
  }
  if (reserved_.erase(*combination) == 0) {
    return refuse("the combination " + std::to_string(combination->keyCode) + " " +
                  std::to_string(combination->modifiers) + " is not reserved");
  }
  return done();
}

std::optional<Outcome> World::hotkeys(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  // Each entry gives the owner's pid, not its connection or reference.
  reply.integer(static_cast<std::int64_t>(registrations_.size()));
  for (const Registration& registration : registrations_) {
    reply.integer(registration.owner.pid)
        .integer(registration.combination.keyCode)
        .integer(registration.combination.modifiers)
        .integer(registration.signature)
        .integer(registration.id);
  }
  return answer(reply);
}

std::optional<Outcome> World::setIcon(const Requester&, wire::Reader& fields) {
  std::optional<std::string> path = fields.text();
  std::optional<std::int64_t> width = fields.integer();
  std::optional<std::int64_t> height = fields.integer();
  // The path must be absolute; a width or height of zero is allowed.
  if (!path || !path->starts_with('/') || !width || *width < 0 || !height || *height < 0 ||
      !fields.atEnd()) {
    return std::nullopt;
  }
  // desktopd runs as the requester's user (the peer check), so its access is theirs. Only
  // files and folders take an icon; devices, pipes and sockets do not.
  struct stat status = {};
  // c_str would end the path at an embedded NUL, so such a path is rejected first; an unusable
  // path gets "ok no", not an error.
  if (path->find('\0') != std::string::npos || stat(path->c_str(), &status) != 0 ||
      !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) || access(path->c_str(), W_OK) != 0) {
    return answer(okWriter().text("no"));
  }
  recordIcon(iconKey(*path), {*width, *height});
  return answer(okWriter().text("yes"));
}

// An icon set again counts as the newest.
void World::recordIcon(const std::string& key, IconSize size) {
  // try_emplace adds a default entry for a new key; for a known key its old setting is removed so
  // that iconsBySetting_ holds one entry per key.
  auto [entry, added] = icons_.try_emplace(key);
  if (!added) {
    iconsBySetting_.erase(entry->second.setting);
  }
  entry->second = {size, nextIconSetting_};
  iconsBySetting_.emplace(nextIconSetting_++, key);
  // The smallest setting is the oldest: with "/a" set as 0 and "/b" as 1, setting "/a" again gives
  // it 2 and "/b" goes first; the icon just set is the newest and is never the one dropped.
  if (icons_.size() > maxRecords) {
    auto oldest = iconsBySetting_.begin();
    icons_.erase(oldest->second);
    iconsBySetting_.erase(oldest);
  }
}

std::optional<Outcome> World::icon(const Requester&, wire::Reader& fields) {
  std::optional<std::string> path = fields.text();
  if (!path || !path->starts_with('/') || !fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  // Looked up under the same normalisation as setIcon; an unknown path gives "ok" with no size.
  auto found = icons_.find(iconKey(*path));
  if (found != icons_.end()) {
    reply.integer(found->second.size.width).integer(found->second.size.height);
  }
  return answer(reply);
}

std::optional<Outcome> World::startTool(const Requester&, wire::Reader& fields) {
  std::optional<std::string> executable = fields.text();
  // The executable is not required to be an absolute path.
  std::optional<std::size_t> count = readCount(fields);
  if (!executable || !count) {
    return std::nullopt;
  }
  ToolStart start{*executable, {}};
  for (std::size_t index = 0; index < *count; ++index) {
    std::optional<std::string> argument = fields.text();
    if (!argument) {
      return std::nullopt;
    }
    start.arguments.push_back(std::move(*argument));
  }
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  // Recorded before the failure check, so failed starts still appear in "launches".
  keepRecord(toolStarts_, start);
  if (launchFailure_) {
    return answer(okWriter().text("failed").text(*launchFailure_));
  }
  std::vector<Message> events;
  // Only a start that succeeds brings its bundle forward, and only when an application with that
  // bundle path is running.
  if (isOpenApplication(start)) {
    events = bringBundleToFront(start.arguments[1]);
  }
  return answer(okWriter().text("started"), std::move(events));
}

std::optional<Outcome> World::launches(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  // Each start is written as its executable, its argument count and its arguments, the layout
  // start-tool reads.
  reply.integer(static_cast<std::int64_t>(toolStarts_.size()));
  for (const ToolStart& start : toolStarts_) {
    reply.text(start.executable).integer(static_cast<std::int64_t>(start.arguments.size()));
    for (const std::string& argument : start.arguments) {
      reply.text(argument);
    }
  }
  return answer(reply);
}

std::optional<Outcome> World::activations(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  reply.integer(static_cast<std::int64_t>(activationRequests_.size()));
  for (const ActivationRequest& request : activationRequests_) {
    // The pid that asked, the pid it named and its options.
    reply.integer(request.requester).integer(request.target).integer(request.options);
  }
  return answer(reply);
}

std::optional<Outcome> World::failLaunches(const Requester&, wire::Reader& fields) {
  auto description = fields.optionalText();
  if (!description || !fields.atEnd()) {
    return std::nullopt;
  }
  // An absent description clears the failure; a present one makes every later start-tool answer
  // "failed" with it.
  launchFailure_ = *description;
  return done();
}

std::optional<Outcome> World::refuseActivations(const Requester&, wire::Reader& fields) {
  std::optional<std::int64_t> refused = fields.integer();
  if (!refused || (*refused != 0 && *refused != 1) || !fields.atEnd()) {
    return std::nullopt;
  }
  // Affects only activate; front, open-application and start-tool still bring applications
  // forward.
  activationsRefused_ = *refused == 1;
  return done();
}

// LaunchServices brings an application it opens forward also where a program's own activation
// request is refused, as open -a does.
std::optional<Outcome> World::openApplication(const Requester& requester, wire::Reader& fields) {
  std::optional<std::string> bundlePath = fields.text();
  if (!bundlePath || !fields.atEnd()) {
    return std::nullopt;
  }
  // Recorded even when no application has that bundle path; a launch failure set by fail-launches
  // does not apply here.
  keepRecord(openRequests_, {requester.pid, *bundlePath});
  return done(bringBundleToFront(*bundlePath));
}

std::optional<Outcome> World::opens(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  wire::Writer reply = okWriter();
  reply.integer(static_cast<std::int64_t>(openRequests_.size()));
  for (const OpenRequest& request : openRequests_) {
    reply.integer(request.requester).text(request.bundlePath);
  }
  return answer(reply);
}

std::optional<Outcome> World::shutdown(const Requester&, wire::Reader& fields) {
  if (!fields.atEnd()) {
    return std::nullopt;
  }
  // Only sets the flag; the reply is sent as usual and shutdownRequested reports it.
  shutdownRequested_ = true;
  return done();
}

} // namespace desktopd
