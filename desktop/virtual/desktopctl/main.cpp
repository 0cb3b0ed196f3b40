// desktopctl COMMAND [ARGUMENTS]: changes and reads the virtual desktop's world. Exit status
// 0 when done, 1 when desktopd refused or is not reachable, 2 for a bad command line. A text
// it prints (a path, a description, an argument, a refusal) has backslash, tab, line feed and
// carriage return escaped as \\, \t, \n and \r, so that every entry is one line.

#include "commands.h"
#include "socket.h"
#include "wire.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int refused = 1;
constexpr int badCommandLine = 2;

int fail(const std::string& why) {
  vdesk::writeAll(STDERR_FILENO, "desktopctl: " + why + "\n");
  return refused;
}

int usage(const std::string& line) {
  vdesk::writeAll(STDERR_FILENO, line + "\n");
  return badCommandLine;
}

std::string commandList() {
  std::string text = "usage: desktopctl COMMAND [ARGUMENTS]\ncommands:\n";
  for (const desktopctl::Command& command : desktopctl::commands()) {
    text += "  " + desktopctl::synopsis(command) + "\n";
  }
  return text + "texts are printed with backslash, tab, line feed and carriage return as \\\\, " +
         "\\t, \\n and \\r\n" +
         "hotkeys prints PID KEYCODE MODIFIERS SIGNATURE ID per registration, the signature as\n" +
         "its four characters, or 0x and eight hex digits when one is not visible ASCII\n";
}

std::string workingDirectory() {
  std::string path(4096, '\0');
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) {
      return {};
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}

// The reply to the one request sent on fd; events, which desktopctl never asks for, are
// passed over. None, with failure set, when the connection ends first or the reply cannot be
// read.
std::optional<wire::Fields> readReply(int fd, std::string& failure) {
  wire::LineSplitter input;
  char buffer[65536];
  for (;;) {
    std::optional<std::string> line = input.next();
    if (input.overflowed()) {
      failure = "the virtual desktop's reply is too long";
      return std::nullopt;
    }
    if (line) {
      std::optional<wire::Fields> fields = wire::decodeLine(*line);
      if (!fields) {
        failure = "the virtual desktop's reply is malformed";
        return std::nullopt;
      }
      if (fields->front() != "event") {
        return fields;
      }
      continue;
    }
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      failure = "the virtual desktop closed the connection without a reply";
      return std::nullopt;
    }
    input.append(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

int runCommand(const desktopctl::Command& command, const wire::Fields& request) {
  int fd = vdesk::connectToDesktop();
  if (fd < 0) {
    return fail("no virtual desktop is reachable at " + wire::printable(vdesk::socketPath()));
  }
  std::string failure;
  std::optional<wire::Fields> reply;
  if (!vdesk::sendAll(fd, wire::encodeLine(request))) {
    failure = "the virtual desktop closed the connection";
  } else {
    reply = readReply(fd, failure);
  }
  close(fd);
  if (!reply) {
    return fail(failure);
  }
  if (reply->front() == "error" && reply->size() == 2) {
    return fail(wire::printable((*reply)[1]));
  }
  std::optional<std::string> output;
  if (reply->front() == "ok") {
    wire::Reader fields(*reply, 1);
    output = command.print(fields);
  }
  if (!output) {
    return fail("the virtual desktop's reply is not one to " + std::string(command.name));
  }
  if (!vdesk::writeAll(STDOUT_FILENO, *output)) {
    return fail("cannot write to standard output");
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    vdesk::writeAll(STDERR_FILENO, commandList());
    return badCommandLine;
  }
  const desktopctl::Command* command = desktopctl::findCommand(argv[1]);
  if (command == nullptr) {
    return usage("usage: desktopctl COMMAND [ARGUMENTS] (desktopctl alone lists the commands)");
  }
  desktopctl::Invocation invocation{{argv + 2, argv + argc}, workingDirectory()};
  std::optional<wire::Fields> request = command->request(command->verb, invocation);
  if (!request) {
    return usage(desktopctl::usageLine(*command));
  }
  return runCommand(*command, *request);
}
