// Where every program, desktopd and desktopctl look for the virtual desktop's socket: a
// VIRTUAL_DESKTOP that is set but empty counts as not set.

#include "socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

// One environment and the socket path expected from it; name labels the instance through PrintTo
// and the name generator.
struct Place {
  std::string name;
  // None: the variable is not set.
  std::optional<std::string> virtualDesktop;
  std::optional<std::string> runtimeDirectory;
  std::string socketPath;
};

void PrintTo(const Place& place, std::ostream* stream) {
  *stream << place.name;
}

// setenv with "" leaves the variable set but empty, which the Empty cases need to tell apart from
// unsetting it.
void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

class SocketPath : public testing::TestWithParam<Place> {};

// Both variables are written for every case, so none inherits what an earlier case or the test's
// own environment left behind.
TEST_P(SocketPath, FollowsTheEnvironment) {
  const Place& place = GetParam();
  setOrUnset("VIRTUAL_DESKTOP", place.virtualDesktop);
  setOrUnset("XDG_RUNTIME_DIR", place.runtimeDirectory);
  EXPECT_EQ(vdesk::socketPath(), place.socketPath);
}

// The fallback when VIRTUAL_DESKTOP is empty or unset and XDG_RUNTIME_DIR is unset: a folder in
// /tmp named by the real user id, so uid 501 gives /tmp/virtual-desktop-501/socket.
const std::string ownTemporary = "/tmp/virtual-desktop-" + std::to_string(getuid()) + "/socket";

INSTANTIATE_TEST_SUITE_P(
    Environments, SocketPath,
    testing::Values(Place{"Given", "/work/desktop.sock", "/run/user/7", "/work/desktop.sock"},
                    Place{"GivenWithoutRuntimeFolder", "/work/desktop.sock", std::nullopt,
                          "/work/desktop.sock"},
                    Place{"EmptyInTheRuntimeFolder", "", "/run/user/7",
                          "/run/user/7/virtual-desktop"},
                    Place{"UnsetInTheRuntimeFolder", std::nullopt, "/run/user/7",
                          "/run/user/7/virtual-desktop"},
                    Place{"EmptyWithoutRuntimeFolder", "", std::nullopt, ownTemporary},
                    Place{"UnsetWithoutRuntimeFolder", std::nullopt, std::nullopt, ownTemporary}),
    [](const testing::TestParamInfo<Place>& info) { return info.param.name; });

} // namespace
