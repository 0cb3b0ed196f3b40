#include "program.h"

#include <iostream>
#include <stdexcept>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Far beyond any figure: only a program that hangs meets it.
constexpr child::Duration deadline = 10s;

child::Options inherited(bool inputPipe) {
  child::Options options;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    options.environment.emplace_back(*variable);
  }
  options.inputPipe = inputPipe;
  return options;
}

std::vector<std::string> argumentsOf(const std::vector<std::string>& argv) {
  return {argv.begin() + 1, argv.end()};
}

[[noreturn]] void fail(const std::string& what, const child::Process& process) {
  throw std::runtime_error(what + "\n" + process.transcript());
}

} // namespace

Program::Program(const std::vector<std::string>& argv)
    : process_(argv.at(0), argumentsOf(argv), inherited(true)) {}

Program::~Program() {
  std::cerr << process_.errorOutput();
}

void Program::write(std::string_view bytes) {
  if (!process_.write(bytes, deadline)) {
    fail("not all was written", process_);
  }
}

std::string Program::readLine() {
  std::optional<std::string> line = process_.readLine(deadline);
  if (!line) {
    fail("no line within the deadline", process_);
  }
  return *line;
}

void Program::waitForEnd() {
  if (!process_.wait(deadline)) {
    fail("no end within the deadline", process_);
  }
}

void runQuietly(const std::vector<std::string>& argv) {
  child::Process process(argv.at(0), argumentsOf(argv), inherited(false));
  if (process.wait(deadline) != 0) {
    fail("the program failed", process);
  }
}
