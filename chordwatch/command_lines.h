#pragma once

// The lines of chordwatch's standard input and the command words they may hold; the tests hold
// both to packages/tables/commands.tsv, row by row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One byte each, so that commands waiting for the main thread cost next to nothing.
enum class Command : std::uint8_t { none, activateOwner, returnToProTools, pause, resume, quit };

struct CommandWord {
  std::string_view word;
  Command command;
};

inline constexpr CommandWord commandWords[] = {
    {"ACTIVATE", Command::activateOwner},
    {"RETURN", Command::returnToProTools},
    {"PAUSE", Command::pause},
    {"RESUME", Command::resume},
    {"QUIT", Command::quit},
};

constexpr std::size_t longestCommandWord() {
  std::size_t longest = 0;
  for (const CommandWord& entry : commandWords) {
    longest = entry.word.size() > longest ? entry.word.size() : longest;
  }
  return longest;
}

// How much of a line is held while it is read: the longest word, a carriage return and one
// byte more. A longer line is handed on as its first keptLineBytes bytes, which stay longer
// than any word even when a carriage return comes off, so it still matches nothing.
inline constexpr std::size_t keptLineBytes = longestCommandWord() + 2;

// Adds bytes read from the input to pending, the line read so far, and returns every line
// that they complete, without its line feed and without one carriage return directly
// before it. pending never holds more than keptLineBytes bytes.
std::vector<std::string> splitLines(std::string& pending, std::string_view bytes);

// The command that the whole line spells exactly, or none.
Command commandIn(std::string_view line);
