#include "command_lines.h"

std::vector<std::string> splitLines(std::string& pending, std::string_view bytes) {
  std::vector<std::string> lines;
  for (char byte : bytes) {
    if (byte != '\n') {
      if (pending.size() < keptLineBytes) {
        pending += byte;
      }
      continue;
    }
    if (!pending.empty() && pending.back() == '\r') {
      pending.pop_back();
    }
    lines.push_back(std::move(pending));
    pending.clear();
  }
  return lines;
}

Command commandIn(std::string_view line) {
  for (const CommandWord& entry : commandWords) {
    if (line == entry.word) {
      return entry.command;
    }
  }
  return Command::none;
}
