#pragma once

// Text between the C++ edge of this backend (UTF-8 bytes) and Foundation's strings.

#import <Foundation/Foundation.h>

#include <optional>
#include <string>
#include <string_view>

namespace desktop::macos {

// The bytes as a string; nil when they are not valid UTF-8 or hold a NUL byte, so that no bad
// path or argument is handed on in a lossy form: a C string of it would end at the NUL.
inline NSString* makeNSString(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) {
    return nil;
  }
  return [[NSString alloc] initWithBytes:bytes.data()
                                  length:bytes.size()
                                encoding:NSUTF8StringEncoding];
}

// The string's UTF-8 bytes; none for nil or for a string that has no UTF-8 form.
inline std::optional<std::string> makeString(NSString* string) {
  const char* bytes = string.UTF8String;
  if (bytes == nullptr) {
    return std::nullopt;
  }
  return std::string(bytes);
}

} // namespace desktop::macos
