// Starting a tool, on the virtual desktop: desktopd records the start and answers for it.

#include "desktop/desktop.h"

#include "connection.h"

namespace desktop {

TaskLaunch launchTask(const std::string& executablePath,
                      const std::vector<std::string>& arguments) {
  const TaskLaunch unreachable{false, "The virtual desktop is unreachable."};
  wire::Writer request;
  request.text("start-tool")
      .text(executablePath)
      .integer(static_cast<std::int64_t>(arguments.size()));
  for (const std::string& argument : arguments) {
    request.text(argument);
  }
  std::optional<vdesk::Reply> reply = vdesk::desktopConnection().request(request.fields());
  if (!reply) {
    return unreachable;
  }
  wire::Reader reader(reply->fields);
  std::optional<std::string> outcome = reader.text();
  if (!reply->ok) {
    return TaskLaunch{false, outcome.value_or("")};
  }
  if (outcome == "started" && reader.atEnd()) {
    return TaskLaunch{true, ""};
  }
  std::optional<std::string> description = reader.text();
  if (outcome == "failed" && description && reader.atEnd()) {
    return TaskLaunch{false, *description};
  }
  return unreachable;
}

} // namespace desktop
