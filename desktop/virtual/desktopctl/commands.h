#pragma once

// desktopctl's commands: how each one's arguments become a request to desktopd, and how the
// reply becomes what it prints.

#include "wire.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktopctl {

struct Invocation {
  std::vector<std::string> arguments; // after the command's name
  std::string workingDirectory;       // empty when it cannot be read
};

struct Command {
  const char* name;
  const char* usage; // the arguments, as the usage line shows them
  const char* verb;  // the request's verb
  // The request's fields; none for a bad command line.
  std::optional<wire::Fields> (*request)(const char* verb, const Invocation& invocation);
  // What to print for the reply's fields after "ok"; none when they are not what the
  // command expects.
  std::optional<std::string> (*print)(wire::Reader& reply);
};

std::span<const Command> commands();

// The command of that name, or none.
const Command* findCommand(std::string_view name);

// "NAME ARGUMENTS", as the command is written.
std::string synopsis(const Command& command);

// "usage: desktopctl NAME ARGUMENTS".
std::string usageLine(const Command& command);

} // namespace desktopctl
