#pragma once

// The strict decimal text of chordwatch's three arguments.

#include <cstdint>
#include <optional>
#include <string_view>

// The highest virtual key code a shortcut may use.
inline constexpr std::uint32_t maximumKeyCode = 127;

// cmdKey, shiftKey, optionKey and controlKey: the only modifier bits a shortcut may use.
inline constexpr std::uint32_t allowedModifiers = 0x0100 | 0x0200 | 0x0800 | 0x1000;

// The value of text in the signed 32-bit range: an optional "+" or "-", then ASCII digits
// only; none when the text is anything else or leaves the range at any digit.
std::optional<std::int32_t> parseSigned(std::string_view text);

// The same rule in the unsigned 32-bit range, where "-" followed by zeros only means 0.
std::optional<std::uint32_t> parseUnsigned(std::string_view text);
