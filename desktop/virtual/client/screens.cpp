// Screens and the notification of their changes, on the virtual desktop.

#include "desktop/desktop.h"

#include "connection.h"
#include "observers.h"

namespace {

using desktop::Rect;
using desktop::Screen;

// `X Y W H`; none when a value does not parse.
std::optional<Rect> readRect(wire::Reader& reader) {
  std::optional<double> x = reader.number();
  std::optional<double> y = reader.number();
  std::optional<double> width = reader.number();
  std::optional<double> height = reader.number();
  if (!x || !y || !width || !height) {
    return std::nullopt;
  }
  return Rect{*x, *y, *width, *height};
}

} // namespace

namespace desktop {

std::vector<Screen> screens() {
  std::optional<wire::Fields> reply = vdesk::desktopConnection().ask({"get-screens"});
  if (!reply) {
    return {};
  }
  wire::Reader reader(*reply);
  std::optional<std::int64_t> count = reader.integer();
  if (!count || *count < 0) {
    return {};
  }
  std::vector<Screen> result;
  for (std::int64_t index = 0; index < *count; ++index) {
    std::optional<Rect> frame = readRect(reader);
    std::optional<Rect> visibleFrame = readRect(reader);
    if (!frame || !visibleFrame) {
      return {};
    }
    result.push_back(Screen{*frame, *visibleFrame});
  }
  if (!reader.atEnd()) {
    return {};
  }
  return result;
}

Token observeScreenParameters(Task handler) {
  return vdesk::screenObservers().add(std::move(handler));
}

} // namespace desktop
