#include "commands.h"

#include "arguments.h"

#include <algorithm>
#include <cstdio>

namespace desktopctl {

namespace {

using Arguments = std::vector<std::string>;

std::optional<wire::Fields> noArguments(const char* verb, const Invocation& invocation) {
  if (!invocation.arguments.empty()) {
    return std::nullopt;
  }
  return wire::Fields{verb};
}

std::optional<wire::Fields> pidRequest(const char* verb, const Invocation& invocation) {
  if (invocation.arguments.size() != 1) {
    return std::nullopt;
  }
  std::optional<std::int32_t> pid = parsePid(invocation.arguments[0]);
  if (!pid) {
    return std::nullopt;
  }
  return wire::Writer().text(verb).integer(*pid).fields();
}

std::optional<wire::Fields> combinationRequest(const char* verb, const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  if (arguments.size() != 2) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> keyCode = parseUnsigned32(arguments[0]);
  std::optional<std::uint32_t> modifiers = parseUnsigned32(arguments[1]);
  if (!keyCode || !modifiers) {
    return std::nullopt;
  }
  return wire::Writer().text(verb).integer(*keyCode).integer(*modifiers).fields();
}

// Flags before the process id, each at most once, for an application that did not come to run as
// the Finder starts one: --exec, started by exec and not through LaunchServices;
// --other-executable, a program started from inside the bundle that is not the bundle's own
// executable.
std::optional<wire::Fields> launchRequest(const char* verb, const Invocation& invocation) {
  Arguments arguments = invocation.arguments;
  bool exec = false;
  bool otherExecutable = false;
  while (!arguments.empty() && arguments.front().starts_with("--")) {
    bool* flag = arguments.front() == "--exec"               ? &exec
                 : arguments.front() == "--other-executable" ? &otherExecutable
                                                             : nullptr;
    if (flag == nullptr || *flag) {
      return std::nullopt;
    }
    *flag = true;
    arguments.erase(arguments.begin());
  }
  if (arguments.size() != 2 && arguments.size() != 3) {
    return std::nullopt;
  }
  std::optional<std::int32_t> pid = parsePid(arguments[0]);
  if (!pid) {
    return std::nullopt;
  }
  std::optional<std::string> bundleIdentifier;
  if (arguments[1] != "-") {
    bundleIdentifier = arguments[1];
  }
  std::optional<std::string> bundlePath;
  if (arguments.size() == 3) {
    bundlePath = arguments[2];
  }
  // Without a bundle there is no bundle's own executable to run.
  const bool bundleExecutable = bundlePath && !otherExecutable;
  return wire::Writer()
      .text(verb)
      .integer(*pid)
      .optionalText(bundleIdentifier)
      .optionalText(bundlePath)
      .integer(bundleExecutable ? 1 : 0)
      .integer(exec ? 0 : 1)
      .fields();
}

std::optional<wire::Fields> screensRequest(const char* verb, const Invocation& invocation) {
  Arguments::const_iterator screen = invocation.arguments.begin();
  bool quiet = screen != invocation.arguments.end() && *screen == "--quiet";
  if (quiet) {
    ++screen;
  }
  wire::Writer request;
  request.text(verb)
      .integer(quiet ? 1 : 0)
      .integer(static_cast<std::int64_t>(invocation.arguments.end() - screen));
  for (; screen != invocation.arguments.end(); ++screen) {
    std::optional<std::array<double, 8>> values = parseScreen(*screen);
    if (!values) {
      return std::nullopt;
    }
    for (double value : *values) {
      request.number(value);
    }
  }
  return request.fields();
}

// The path made absolute against the working directory; desktopd refuses a path that is
// still relative because the working directory could not be read.
std::optional<wire::Fields> iconRequest(const char* verb, const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  if (arguments.size() != 1 || arguments[0].empty()) {
    return std::nullopt;
  }
  std::string path = arguments[0];
  if (!path.starts_with('/') && !invocation.workingDirectory.empty()) {
    path = invocation.workingDirectory + "/" + path;
  }
  return wire::Fields{verb, path};
}

std::optional<wire::Fields> failLaunchesRequest(const char* verb, const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  if (arguments.size() > 1) {
    return std::nullopt;
  }
  std::optional<std::string> description;
  if (!arguments.empty()) {
    description = arguments[0];
  }
  return wire::Writer().text(verb).optionalText(description).fields();
}

std::optional<wire::Fields> refuseActivationsRequest(const char* verb,
                                                     const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  if (arguments.size() != 1 || (arguments[0] != "on" && arguments[0] != "off")) {
    return std::nullopt;
  }
  return wire::Writer().text(verb).integer(arguments[0] == "on" ? 1 : 0).fields();
}

// Every text printed is escaped, so that each entry stays one line and one field's end is seen.
std::string orDash(const std::optional<std::string>& text) {
  return text ? wire::printable(*text) : "-";
}

std::optional<std::string> printNothing(wire::Reader& reply) {
  if (!reply.atEnd()) {
    return std::nullopt;
  }
  return std::string();
}

std::optional<std::string> printWord(wire::Reader& reply) {
  std::optional<std::string> word = reply.text();
  if (!word || !reply.atEnd()) {
    return std::nullopt;
  }
  return wire::printable(*word) + "\n";
}

std::optional<std::string> printFrontmost(wire::Reader& reply) {
  if (reply.atEnd()) {
    return std::string();
  }
  std::optional<std::int64_t> pid = reply.integer();
  auto bundleIdentifier = reply.optionalText();
  auto bundlePath = reply.optionalText();
  // How it came to run is not printed.
  if (!pid || !bundleIdentifier || !bundlePath || !reply.integer() || !reply.integer() ||
      !reply.atEnd()) {
    return std::nullopt;
  }
  return std::to_string(*pid) + " " + orDash(*bundleIdentifier) + "\n";
}

// Prints a list's elements, one line each; printElement gives none for a malformed one.
std::optional<std::string> printList(wire::Reader& reply,
                                     std::optional<std::string> (*printElement)(wire::Reader&)) {
  std::optional<std::int64_t> count = reply.integer();
  if (!count || *count < 0) {
    return std::nullopt;
  }
  std::string output;
  for (std::int64_t index = 0; index < *count; ++index) {
    std::optional<std::string> line = printElement(reply);
    if (!line) {
      return std::nullopt;
    }
    output += *line + "\n";
  }
  if (!reply.atEnd()) {
    return std::nullopt;
  }
  return output;
}

std::optional<std::string> printApplication(wire::Reader& reply) {
  std::optional<std::int64_t> pid = reply.integer();
  auto bundleIdentifier = reply.optionalText();
  auto bundlePath = reply.optionalText();
  // How it came to run is not printed.
  if (!pid || !bundleIdentifier || !bundlePath || !reply.integer() || !reply.integer()) {
    return std::nullopt;
  }
  return std::to_string(*pid) + " " + orDash(*bundleIdentifier) + " " + orDash(*bundlePath);
}

// Three integers separated by spaces.
std::optional<std::string> printThreeIntegers(wire::Reader& reply) {
  std::string line;
  for (int index = 0; index < 3; ++index) {
    std::optional<std::int64_t> value = reply.integer();
    if (!value) {
      return std::nullopt;
    }
    // Appended piece by piece: GCC 12's optimiser warns, wrongly, about a literal added to a
    // temporary string.
    if (index > 0) {
      line += ' ';
    }
    line += std::to_string(*value);
  }
  return line;
}

// A four-character code as its four letters, first letter from the most significant byte; in
// hexadecimal when a byte is no visible ASCII character, so that the column stays one word.
std::string fourCharacterText(std::uint32_t code) {
  std::string letters;
  for (int shift = 24; shift >= 0; shift -= 8) {
    letters += static_cast<char>((code >> shift) & 0xFF);
  }
  if (std::all_of(letters.begin(), letters.end(),
                  [](char letter) { return letter > ' ' && letter < 0x7F; })) {
    return letters;
  }
  char hex[11];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return hex;
}

// PID KEYCODE MODIFIERS SIGNATURE ID: the first three as desktopctl has always printed them.
std::optional<std::string> printHotKey(wire::Reader& reply) {
  std::optional<std::string> combination = printThreeIntegers(reply);
  std::optional<std::int64_t> signature = reply.integer();
  std::optional<std::int64_t> id = reply.integer();
  if (!combination || !signature || *signature < 0 || *signature > 0xFFFFFFFF || !id) {
    return std::nullopt;
  }
  return *combination + " " + fourCharacterText(static_cast<std::uint32_t>(*signature)) + " " +
         std::to_string(*id);
}

std::optional<std::string> printToolStart(wire::Reader& reply) {
  std::optional<std::string> executable = reply.text();
  std::optional<std::int64_t> count = reply.integer();
  if (!executable || !count || *count < 0) {
    return std::nullopt;
  }
  std::string line = wire::printable(*executable);
  for (std::int64_t index = 0; index < *count; ++index) {
    std::optional<std::string> argument = reply.text();
    if (!argument) {
      return std::nullopt;
    }
    line += '\t';
    line += wire::printable(*argument);
  }
  return line;
}

std::optional<std::string> printOpenRequest(wire::Reader& reply) {
  std::optional<std::int64_t> requester = reply.integer();
  std::optional<std::string> bundlePath = reply.text();
  if (!requester || !bundlePath) {
    return std::nullopt;
  }
  std::string line = std::to_string(*requester);
  line += ' ';
  line += wire::printable(*bundlePath);
  return line;
}

std::optional<std::string> printApps(wire::Reader& reply) {
  return printList(reply, printApplication);
}

std::optional<std::string> printHotKeys(wire::Reader& reply) {
  return printList(reply, printHotKey);
}

std::optional<std::string> printRecords(wire::Reader& reply) {
  return printList(reply, printThreeIntegers);
}

std::optional<std::string> printLaunches(wire::Reader& reply) {
  return printList(reply, printToolStart);
}

std::optional<std::string> printOpens(wire::Reader& reply) {
  return printList(reply, printOpenRequest);
}

std::optional<std::string> printIcon(wire::Reader& reply) {
  if (reply.atEnd()) {
    return std::string();
  }
  std::optional<std::int64_t> width = reply.integer();
  std::optional<std::int64_t> height = reply.integer();
  if (!width || !height || !reply.atEnd()) {
    return std::nullopt;
  }
  return std::to_string(*width) + "x" + std::to_string(*height) + "\n";
}

const Command table[] = {
    {"ping", "", "ping", noArguments, printWord},
    {"launch", "[--exec] [--other-executable] PID BUNDLE_ID [BUNDLE_PATH]", "launch", launchRequest,
     printNothing},
    {"quit", "PID", "quit", pidRequest, printNothing},
    {"activate", "PID", "front", pidRequest, printNothing},
    {"frontmost", "", "frontmost", noArguments, printFrontmost},
    {"apps", "", "apps", noArguments, printApps},
    {"press", "KEYCODE MODIFIERS", "press", combinationRequest, printWord},
    {"reserve", "KEYCODE MODIFIERS", "reserve", combinationRequest, printNothing},
    {"release", "KEYCODE MODIFIERS", "release", combinationRequest, printNothing},
    {"hotkeys", "", "hotkeys", noArguments, printHotKeys},
    {"screens", "[--quiet] [X,Y,W,H/VX,VY,VW,VH ...]", "screens", screensRequest, printNothing},
    {"icon", "PATH", "icon", iconRequest, printIcon},
    {"launches", "", "launches", noArguments, printLaunches},
    {"activations", "", "activations", noArguments, printRecords},
    {"fail-launches", "[DESCRIPTION]", "fail-launches", failLaunchesRequest, printNothing},
    {"refuse-activations", "on|off", "refuse-activations", refuseActivationsRequest, printNothing},
    {"opens", "", "opens", noArguments, printOpens},
    {"shutdown", "", "shutdown", noArguments, printNothing},
};

} // namespace

std::span<const Command> commands() {
  return table;
}

const Command* findCommand(std::string_view name) {
  auto found = std::find_if(std::begin(table), std::end(table),
                            [&](const Command& command) { return name == command.name; });
  return found == std::end(table) ? nullptr : &*found;
}

std::string synopsis(const Command& command) {
  std::string text = command.name;
  if (command.usage[0] != '\0') {
    text += std::string(" ") + command.usage;
  }
  return text;
}

std::string usageLine(const Command& command) {
  return "usage: desktopctl " + synopsis(command);
}

} // namespace desktopctl
