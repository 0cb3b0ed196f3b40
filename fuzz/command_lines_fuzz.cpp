// chordwatch's input lines: the first byte picks how the rest is cut into reads; the lines
// must not depend on the cut, must be the input's own lines as far as they are kept, and
// must name the same command as the whole line would.

#include "command_lines.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The words written out again, apart from the table the code matches against.
Command commandSpelledBy(std::string_view line) {
  static constexpr std::pair<std::string_view, Command> words[] = {
      {"ACTIVATE", Command::activateOwner},
      {"RETURN", Command::returnToProTools},
      {"PAUSE", Command::pause},
      {"RESUME", Command::resume},
      {"QUIT", Command::quit},
  };
  for (const auto& [word, command] : words) {
    if (line == word) {
      return command;
    }
  }
  return Command::none;
}

// The lines of a stream read in reads of the sizes that seed gives, 0 to 15 bytes each.
std::vector<std::string> linesReadInChunks(std::string_view stream, std::uint8_t seed,
                                           std::string& pending) {
  std::vector<std::string> lines;
  unsigned state = seed;
  while (!stream.empty()) {
    state = state * 1103515245 + 12345;
    std::size_t size = std::min<std::size_t>((state >> 16) % 16, stream.size());
    for (std::string& line : splitLines(pending, stream.substr(0, size))) {
      lines.push_back(std::move(line));
    }
    stream.remove_prefix(size);
  }
  return lines;
}

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pending;
  std::vector<std::string> lines = linesReadInChunks(stream, data[0], pending);
  std::string pendingAtOnce;
  require(splitLines(pendingAtOnce, stream) == lines && pendingAtOnce == pending);

  std::size_t start = 0;
  for (const std::string& kept : lines) {
    std::size_t end = stream.find('\n', start);
    require(end != std::string_view::npos);
    std::string_view raw = stream.substr(start, end - start);
    std::string_view line = raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw;
    start = end + 1;
    // A line that fits is kept whole; a longer one is cut, but never below a word's length.
    require(line.starts_with(kept));
    require(raw.size() <= keptLineBytes ? kept == line : kept.size() + 1 >= keptLineBytes);
    require(commandIn(kept) == commandSpelledBy(line));
  }
  std::string_view unfinished = stream.substr(start);
  require(unfinished.find('\n') == std::string_view::npos);
  require(pending == unfinished.substr(0, keptLineBytes));
  return 0;
}
