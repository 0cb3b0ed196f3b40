// Images and custom icons. Neither call creates the application object, so a process can stamp an
// icon without becoming an application.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>

#include "text.h"

using desktop::macos::makeNSString;

std::optional<desktop::Image> desktop::loadImage(const std::string& path) {
  @autoreleasepool {
    NSString* imagePath = makeNSString(path);
    if (imagePath == nil) {
      return std::nullopt; // a path that is not UTF-8 names no file
    }
    // nil only when no representation can be made at all; an empty or truncated file may
    // still give an object, which is no image unless it is valid and has a size.
    NSImage* image = [[NSImage alloc] initWithContentsOfFile:imagePath];
    if (image == nil || !image.valid || image.size.width <= 0 || image.size.height <= 0) {
      return std::nullopt;
    }
    // The Image holds the one reference that keeps the NSImage alive.
    return desktop::Image{std::shared_ptr<const void>(CFBridgingRetain(image), CFRelease)};
  }
}

bool desktop::setIcon(const desktop::Image& image, const std::string& path, unsigned options) {
  @autoreleasepool {
    NSString* target = makeNSString(path);
    // An empty Image would make setIcon: clear the custom icon, which nobody asked for.
    if (target == nil || image.object == nullptr) {
      return false;
    }
    NSImage* icon = (__bridge NSImage*)image.object.get();
    return [[NSWorkspace sharedWorkspace]
        setIcon:icon
        forFile:target
        options:static_cast<NSWorkspaceIconCreationOptions>(options)];
  }
}
