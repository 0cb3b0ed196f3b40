#include "tool_output.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <utility>

namespace smoke {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::optional<int> hexDigit(char letter) {
  if (letter >= '0' && letter <= '9') {
    return letter - '0';
  }
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  if (lower >= 'a' && lower <= 'f') {
    return lower - 'a' + 10;
  }
  return std::nullopt;
}

} // namespace

std::optional<bool> customIconFlag(std::string_view hexDump) {
  constexpr std::size_t flagsByte = 8;
  constexpr int customIcon = 0x04;
  std::vector<int> bytes;
  std::size_t at = 0;
  while (at < hexDump.size()) {
    if (std::isspace(static_cast<unsigned char>(hexDump[at]))) {
      ++at;
      continue;
    }
    if (at + 1 >= hexDump.size()) {
      return std::nullopt;
    }
    std::optional<int> high = hexDigit(hexDump[at]);
    std::optional<int> low = hexDigit(hexDump[at + 1]);
    // Each byte is exactly two digits, followed by a space, a line feed or the end.
    const bool separated =
        at + 2 == hexDump.size() || std::isspace(static_cast<unsigned char>(hexDump[at + 2]));
    if (!high || !low || !separated) {
      return std::nullopt;
    }
    bytes.push_back(*high * 16 + *low);
    at += 2;
  }
  if (bytes.size() <= flagsByte) {
    return std::nullopt;
  }
  return (bytes[flagsByte] & customIcon) != 0;
}

std::optional<std::int32_t> processIdentifier(std::string_view lsappinfoInfo) {
  constexpr std::string_view key = "\"pid\"=";
  for (std::string_view line : linesOf(lsappinfoInfo)) {
    line = trimmed(line);
    if (!line.starts_with(key)) {
      continue;
    }
    const std::string_view number = line.substr(key.size());
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        pid <= 0) {
      return std::nullopt;
    }
    return pid;
  }
  return std::nullopt;
}

std::optional<std::string> bundleIdentifier(std::string_view lsappinfoInfo) {
  constexpr std::string_view key = "\"CFBundleIdentifier\"=\"";
  for (std::string_view line : linesOf(lsappinfoInfo)) {
    line = trimmed(line);
    if (!line.starts_with(key) || !line.ends_with('"') || line.size() <= key.size()) {
      continue;
    }
    std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
    if (!value.empty()) {
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::vector<Slice> minimumSystems(std::string_view toolOutput) {
  constexpr std::string_view architectureMark = " (architecture ";
  constexpr std::string_view minimumMark = "minos ";
  std::vector<Slice> slices;
  std::optional<std::string> architecture;
  for (std::string_view raw : linesOf(toolOutput)) {
    const std::string_view line = trimmed(raw);
    // A slice's header is the one line that is not indented and ends with a colon.
    const bool header = !raw.empty() && !std::isspace(static_cast<unsigned char>(raw.front())) &&
                        line.ends_with(':');
    if (header) {
      std::size_t mark = line.rfind(architectureMark);
      architecture =
          mark == std::string_view::npos
              ? std::string()
              : std::string(line.substr(mark + architectureMark.size(),
                                        line.size() - 2 - mark - architectureMark.size()));
      continue;
    }
    if (line.starts_with(minimumMark) && architecture) {
      slices.push_back(Slice{*architecture, std::string(trimmed(line.substr(minimumMark.size())))});
    }
  }
  return slices;
}

std::optional<std::vector<std::string>> defaultsWriteValue(std::string_view readType,
                                                           std::string_view read) {
  // The types that one word writes back, and the flag that tells defaults the type.
  constexpr std::pair<std::string_view, std::string_view> flags[] = {
      {"Type is boolean", "-bool"},
      {"Type is integer", "-int"},
      {"Type is float", "-float"},
      {"Type is string", "-string"},
  };
  const std::string_view type = trimmed(readType);
  // A string is written back as it was read, blanks included, but for the line feed after it.
  const std::string_view value = read.ends_with('\n') ? read.substr(0, read.size() - 1) : read;
  for (const auto& [shown, flag] : flags) {
    if (type != shown) {
      continue;
    }
    if (flag == "-bool") {
      if (value != "0" && value != "1") {
        return std::nullopt;
      }
      return std::vector<std::string>{std::string(flag), value == "1" ? "true" : "false"};
    }
    return std::vector<std::string>{std::string(flag), std::string(value)};
  }
  return std::nullopt;
}

namespace {

// A big-endian unsigned number of size bytes at offset in bytes; none past their end.
std::optional<std::uint32_t> bigEndianAt(std::string_view bytes, std::uint64_t offset,
                                         std::size_t size) {
  if (offset > bytes.size() || bytes.size() - offset < size) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (std::size_t index = 0; index < size; ++index) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + index]);
  }
  return value;
}

} // namespace

std::optional<std::string> resourceData(std::string_view resourceFork, std::uint32_t type,
                                        std::int16_t resourceID) {
  const auto at = [&](std::uint64_t offset, std::size_t size) {
    return bigEndianAt(resourceFork, offset, size);
  };
  const std::optional<std::uint32_t> dataStart = at(0, 4);
  const std::optional<std::uint32_t> mapStart = at(4, 4);
  if (!dataStart || !mapStart) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> typeListOffset = at(std::uint64_t{*mapStart} + 24, 2);
  if (!typeListOffset) {
    return std::nullopt;
  }
  const std::uint64_t typeList = std::uint64_t{*mapStart} + *typeListOffset;
  // The list holds one type more than its count says; 0xFFFF counts none.
  const std::optional<std::uint32_t> typesLessOne = at(typeList, 2);
  if (!typesLessOne) {
    return std::nullopt;
  }
  const std::uint32_t types = (*typesLessOne + 1) & 0xFFFF;
  for (std::uint32_t typeIndex = 0; typeIndex < types; ++typeIndex) {
    const std::uint64_t entry = typeList + 2 + std::uint64_t{typeIndex} * 8;
    const std::optional<std::uint32_t> entryType = at(entry, 4);
    const std::optional<std::uint32_t> resourcesLessOne = at(entry + 4, 2);
    const std::optional<std::uint32_t> referencesOffset = at(entry + 6, 2);
    if (!entryType || !resourcesLessOne || !referencesOffset) {
      return std::nullopt;
    }
    if (*entryType != type) {
      continue;
    }
    for (std::uint32_t index = 0; index <= *resourcesLessOne; ++index) {
      const std::uint64_t reference = typeList + *referencesOffset + std::uint64_t{index} * 12;
      const std::optional<std::uint32_t> id = at(reference, 2);
      const std::optional<std::uint32_t> dataOffset = at(reference + 5, 3);
      if (!id || !dataOffset) {
        return std::nullopt;
      }
      if (static_cast<std::int16_t>(*id) != resourceID) {
        continue;
      }
      const std::uint64_t data = std::uint64_t{*dataStart} + *dataOffset;
      const std::optional<std::uint32_t> length = at(data, 4);
      if (!length || resourceFork.size() - (data + 4) < *length) {
        return std::nullopt;
      }
      return std::string(resourceFork.substr(data + 4, *length));
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> maximumResidentBytes(std::string_view timeOutput) {
  constexpr std::string_view label = "maximum resident set size";
  for (std::string_view line : linesOf(timeOutput)) {
    line = trimmed(line);
    if (!line.ends_with(label)) {
      continue;
    }
    const std::string_view number = trimmed(line.substr(0, line.size() - label.size()));
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), bytes);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
      return std::nullopt;
    }
    return bytes;
  }
  return std::nullopt;
}

std::uint64_t keyPressFlags(std::uint32_t keyCode, std::uint32_t carbonModifiers) {
  // Carbon's masks and CGEventFlags' (kCGEventFlagMaskCommand and the others).
  constexpr std::pair<std::uint32_t, std::uint64_t> modifierFlags[] = {
      {0x100, 0x100000},
      {0x200, 0x20000},
      {0x800, 0x80000},
      {0x1000, 0x40000},
  };
  // F1 to F20, as macOS numbers their keys.
  constexpr std::uint32_t functionKeys[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                            103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
  constexpr std::uint64_t secondaryFunction = 0x800000;
  std::uint64_t flags = 0;
  for (const auto& [carbon, flag] : modifierFlags) {
    if ((carbonModifiers & carbon) != 0) {
      flags |= flag;
    }
  }
  if (std::find(std::begin(functionKeys), std::end(functionKeys), keyCode) !=
      std::end(functionKeys)) {
    flags |= secondaryFunction;
  }
  return flags;
}

std::string systemEventsKeyPress(std::uint32_t keyCode, std::uint32_t carbonModifiers) {
  constexpr std::pair<std::uint32_t, const char*> modifierWords[] = {
      {0x100, "command down"},
      {0x200, "shift down"},
      {0x800, "option down"},
      {0x1000, "control down"},
  };
  std::string usingList;
  for (const auto& [mask, words] : modifierWords) {
    if ((carbonModifiers & mask) != 0) {
      usingList += (usingList.empty() ? "" : ", ") + std::string(words);
    }
  }
  std::string script = "tell application \"System Events\" to key code " + std::to_string(keyCode);
  if (!usingList.empty()) {
    script += " using {" + usingList + "}";
  }
  return script;
}

} // namespace smoke
