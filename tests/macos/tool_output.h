#pragma once

// Reading what the Mac's own tools print: xattr, lsappinfo, vtool, otool, defaults and time; and
// the two ways of pressing a key: the flags of a posted event, and the script that osascript reads.
// Pure text in and out, so that it is unit-tested on every system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smoke {

// Bit 0x04 of byte 8 of com.apple.FinderInfo, from `xattr -px com.apple.FinderInfo PATH`:
// two hex digits a byte, separated by spaces and line feeds. None when the text is not such
// a dump or has fewer than 9 bytes.
std::optional<bool> customIconFlag(std::string_view hexDump);

// The process id from `lsappinfo info -only pid ASN`, which prints "pid"=1234; none for no such
// line, or one whose value is not a positive decimal number.
std::optional<std::int32_t> processIdentifier(std::string_view lsappinfoInfo);

// The bundle identifier from `lsappinfo info -only bundleid ASN`, which prints
// "CFBundleIdentifier"="com.example.app"; none for an application without one, or for no
// such line.
std::optional<std::string> bundleIdentifier(std::string_view lsappinfoInfo);

// One architecture slice of a program and the oldest macOS it runs on.
struct Slice {
  std::string architecture; // empty for a single-architecture file
  std::string minimumSystem;
  bool operator==(const Slice&) const = default;
};

// Every slice's LC_BUILD_VERSION minimum, in the order printed, from `vtool -show-build
// PATH` or `otool -arch all -l PATH`: a header line "PATH (architecture ARCH):" (or "PATH:")
// starts each slice, and "minos X.Y" gives its minimum.
std::vector<Slice> minimumSystems(std::string_view toolOutput);

// The arguments after the key that make `defaults write` store again the value that
// `defaults read-type` ("Type is boolean") and `defaults read` ("1") showed, such as
// {"-bool", "true"}. None for a type that it cannot write back from one word (an array, a
// dictionary, data, a date) and for output in no such form.
std::optional<std::vector<std::string>> defaultsWriteValue(std::string_view readType,
                                                           std::string_view read);

// A custom icon set on a file lives in its resource fork (read from PATH/..namedfork/rsrc) as the
// 'icns' resource of ID -16455, kCustomIconResource.
inline constexpr std::uint32_t iconFamilyType = 0x69636e73; // 'icns'
inline constexpr std::int16_t customIconResourceID = -16455;

// The data of the resource of that type and ID in a resource fork, found through the fork's
// resource map: the header gives, big-endian, where the data and the map begin; the map's type
// list gives each type's reference list, whose entries give each resource's ID and where its data,
// a four-byte length and the bytes, begins. None when the fork holds no such resource, or is too
// short for what it says.
std::optional<std::string> resourceData(std::string_view resourceFork, std::uint32_t type,
                                        std::int16_t resourceID);

// The peak resident memory in bytes from what `/usr/bin/time -l COMMAND` writes after the
// command's end: a line of blanks, a decimal number, blanks and "maximum resident set size". None
// without such a line, or with a number that is not plain decimal or does not fit.
std::optional<std::uint64_t> maximumResidentBytes(std::string_view timeOutput);

// The CGEventFlags of a synthetic press of keyCode with the Carbon modifiers (cmdKey 0x100,
// shiftKey 0x200, optionKey 0x800, controlKey 0x1000): each modifier's mask, and for the function
// keys F1 to F20 the secondary-function mask (kCGEventFlagMaskSecondaryFn) that their real presses
// carry.
std::uint64_t keyPressFlags(std::uint32_t keyCode, std::uint32_t carbonModifiers);

// The AppleScript that has System Events press keyCode with the Carbon modifiers (cmdKey 0x100,
// shiftKey 0x200, optionKey 0x800, controlKey 0x1000), for `osascript -e`:
// tell application "System Events" to key code 38 using {command down, control down}
std::string systemEventsKeyPress(std::uint32_t keyCode, std::uint32_t carbonModifiers);

} // namespace smoke
