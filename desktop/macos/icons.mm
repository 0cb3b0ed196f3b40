// Images and custom icons. Neither call creates the application object, so a process can stamp an
// icon without becoming an application.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>
#import <ImageIO/ImageIO.h>

#include "text.h"

using desktop::macos::makeNSString;

namespace {

// What ImageIO reads of a file's first image.
enum class FirstImage { complete, incomplete, unknownType };

// AppKit cannot tell a whole image from a cut one: it makes a valid NSImage, size and all, from a
// PNG whose header survives and whose data is cut, since it decodes only when the image is drawn.
// ImageIO can, once it has decoded the image: before that, a single image's own status is no
// verdict. So the first image is decoded once, and then both the source's status and the image's
// must be complete. A file of a type that ImageIO does not know (a PDF, say, or nothing at all)
// is not ImageIO's to judge.
FirstImage readFirstImage(NSURL* file) {
  CGImageSourceRef source = CGImageSourceCreateWithURL((__bridge CFURLRef)file, nullptr);
  if (source == nullptr) {
    return FirstImage::unknownType;
  }
  FirstImage verdict = FirstImage::unknownType;
  if (CGImageSourceGetType(source) != nullptr) {
    NSDictionary* decodeNow = @{(__bridge NSString*)kCGImageSourceShouldCacheImmediately : @YES};
    CGImageRef decoded =
        CGImageSourceCreateImageAtIndex(source, 0, (__bridge CFDictionaryRef)decodeNow);
    const bool complete = decoded != nullptr &&
                          CGImageSourceGetStatus(source) == kCGImageStatusComplete &&
                          CGImageSourceGetStatusAtIndex(source, 0) == kCGImageStatusComplete;
    if (decoded != nullptr) {
      CGImageRelease(decoded);
    }
    verdict = complete ? FirstImage::complete : FirstImage::incomplete;
  }
  CFRelease(source);
  return verdict;
}

} // namespace

std::optional<desktop::Image> desktop::loadImage(const std::string& path) {
  @autoreleasepool {
    NSString* imagePath = makeNSString(path);
    // A path that is not UTF-8 names no file, nor does an empty one, which NSURL would refuse
    // with an exception.
    if (imagePath == nil || imagePath.length == 0) {
      return std::nullopt;
    }
    if (readFirstImage([NSURL fileURLWithPath:imagePath]) == FirstImage::incomplete) {
      return std::nullopt;
    }
    // nil only when no representation can be made at all; an empty file may still give an
    // object, which is no image unless it is valid and has a size.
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
