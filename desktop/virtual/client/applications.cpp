// Running applications, their activation, opening one, and the activation notification, on the
// virtual desktop.

#include "desktop/desktop.h"

#include "connection.h"
#include "observers.h"

#include <limits>

namespace {

using desktop::RunningApplication;

// One application's fields, `PID BUNDLE_ID? BUNDLE_PATH? BUNDLE_EXECUTABLE LAUNCHSERVICES`; none
// when they do not parse.
std::optional<RunningApplication> readApplication(wire::Reader& reader) {
  std::optional<std::int64_t> pid = reader.integer();
  if (!pid || *pid < std::numeric_limits<std::int32_t>::min() ||
      *pid > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  std::optional<std::optional<std::string>> bundleIdentifier = reader.optionalText();
  std::optional<std::optional<std::string>> bundlePath = reader.optionalText();
  std::optional<std::int64_t> runsBundleExecutable = reader.integer();
  std::optional<std::int64_t> launchedByLaunchServices = reader.integer();
  if (!bundleIdentifier || !bundlePath || !runsBundleExecutable || !launchedByLaunchServices) {
    return std::nullopt;
  }
  return RunningApplication{static_cast<std::int32_t>(*pid), std::move(*bundleIdentifier),
                            std::move(*bundlePath), *runsBundleExecutable == 1,
                            *launchedByLaunchServices == 1};
}

// The running applications in launch order; empty when the desktop cannot tell.
std::vector<RunningApplication> runningApplications() {
  std::optional<wire::Fields> reply = vdesk::desktopConnection().ask({"apps"});
  if (!reply) {
    return {};
  }
  wire::Reader reader(*reply);
  std::optional<std::int64_t> count = reader.integer();
  if (!count || *count < 0) {
    return {};
  }
  std::vector<RunningApplication> applications;
  for (std::int64_t index = 0; index < *count; ++index) {
    std::optional<RunningApplication> application = readApplication(reader);
    if (!application) {
      return {};
    }
    applications.push_back(std::move(*application));
  }
  if (!reader.atEnd()) {
    return {};
  }
  return applications;
}

} // namespace

namespace desktop {

std::optional<RunningApplication> frontmostApplication() {
  std::optional<wire::Fields> reply = vdesk::desktopConnection().ask({"frontmost"});
  if (!reply || reply->empty()) {
    return std::nullopt;
  }
  wire::Reader reader(*reply);
  std::optional<RunningApplication> application = readApplication(reader);
  if (!application || !reader.atEnd()) {
    return std::nullopt;
  }
  return application;
}

std::optional<RunningApplication> runningApplicationWithProcessIdentifier(std::int32_t pid) {
  for (RunningApplication& application : runningApplications()) {
    if (application.processIdentifier == pid) {
      return std::move(application);
    }
  }
  return std::nullopt;
}

std::vector<RunningApplication>
runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier) {
  std::vector<RunningApplication> matching = runningApplications();
  std::erase_if(matching, [&](const RunningApplication& application) {
    return application.bundleIdentifier != bundleIdentifier;
  });
  return matching;
}

// Whether desktopd took the request is not reported, as on macOS.
void activate(const RunningApplication& application, unsigned options) {
  vdesk::desktopConnection().request(wire::Writer()
                                         .text("activate")
                                         .integer(application.processIdentifier)
                                         .integer(options)
                                         .fields());
}

// desktopd records the request and brings forward the running application with that bundle;
// whether one came forward is not reported, as on macOS.
void openApplicationActivating(const std::string& bundlePath) {
  vdesk::desktopConnection().request(
      wire::Writer().text("open-application").text(bundlePath).fields());
}

Token observeApplicationActivations(Task handler) {
  return vdesk::activationObservers().add(std::move(handler));
}

} // namespace desktop
