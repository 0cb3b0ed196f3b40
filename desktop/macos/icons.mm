// Images and custom icons. Neither call creates the application object, so a process can stamp an
// icon without becoming an application.

#include "desktop/desktop.h"

#import <AppKit/AppKit.h>
#import <ImageIO/ImageIO.h>

#include <cstddef>

#include "text.h"

using desktop::macos::makeNSString;

namespace {

// The largest size that an icon is drawn at: 512 points at twice the resolution.
constexpr int largestIconPixels = 1024;

// What ImageIO made of a file: its verdict and, where AppKit is not to make the image from the
// file itself, the primary image as judged, no larger than the largest icon.
struct Reading {
  enum class Verdict { complete, incomplete, unknownType };
  Verdict verdict = Verdict::unknownType;
  NSImage* judged = nil;
};

// Whether every image of the source fits in the largest icon, by the sizes its headers give:
// nothing is decoded. An image whose size is not given counts as larger.
bool fitsTheLargestIcon(CGImageSourceRef source) {
  const std::size_t count = CGImageSourceGetCount(source);
  for (std::size_t index = 0; index < count; ++index) {
    NSDictionary* properties =
        CFBridgingRelease(CGImageSourceCopyPropertiesAtIndex(source, index, nullptr));
    NSNumber* width = properties[(__bridge NSString*)kCGImagePropertyPixelWidth];
    NSNumber* height = properties[(__bridge NSString*)kCGImagePropertyPixelHeight];
    if (width == nil || height == nil || width.longLongValue > largestIconPixels ||
        height.longLongValue > largestIconPixels) {
      return false;
    }
  }
  return true;
}

// AppKit cannot tell a whole image from a cut one: it makes a valid NSImage, size and all, from a
// PNG whose header survives and whose data is cut, since it decodes only when the image is drawn.
// ImageIO can, once it has decoded the image: before that, a single image's own status is no
// verdict. The primary image (not always the first: a HEIF file names its own) is decoded once,
// into a thumbnail no larger than the largest icon, which reads all its data at a fraction of a
// whole decode's memory (a 10,000 by 10,000 image would take some 400 MB); then both the source's
// status and the image's must be complete. A file of a type that ImageIO does not know (a PDF,
// say, or nothing at all) is not ImageIO's to judge.
Reading readWithImageIO(NSURL* file) {
  Reading reading;
  CGImageSourceRef source = CGImageSourceCreateWithURL((__bridge CFURLRef)file, nullptr);
  if (source == nullptr) {
    return reading;
  }
  if (CGImageSourceGetType(source) != nullptr) {
    const std::size_t primary = CGImageSourceGetPrimaryImageIndex(source);
    NSDictionary* thumbnailOptions = @{
      (__bridge NSString*)kCGImageSourceCreateThumbnailFromImageAlways : @YES,
      (__bridge NSString*)kCGImageSourceThumbnailMaxPixelSize : @(largestIconPixels),
      (__bridge NSString*)kCGImageSourceCreateThumbnailWithTransform : @YES,
      (__bridge NSString*)kCGImageSourceShouldCacheImmediately : @YES,
    };
    CGImageRef thumbnail = CGImageSourceCreateThumbnailAtIndex(
        source, primary, (__bridge CFDictionaryRef)thumbnailOptions);
    const bool complete = thumbnail != nullptr &&
                          CGImageSourceGetStatus(source) == kCGImageStatusComplete &&
                          CGImageSourceGetStatusAtIndex(source, primary) == kCGImageStatusComplete;
    reading.verdict = complete ? Reading::Verdict::complete : Reading::Verdict::incomplete;
    // AppKit would decode a larger image whole once more to draw the icon; and from a file whose
    // primary image is not its first (a HEIF file may name another) it would most likely draw the
    // first, which was not judged. Either gets the thumbnail, the very image judged.
    if (complete && (primary != 0 || !fitsTheLargestIcon(source))) {
      reading.judged = [[NSImage alloc] initWithCGImage:thumbnail size:NSZeroSize];
    }
    if (thumbnail != nullptr) {
      CGImageRelease(thumbnail);
    }
  }
  CFRelease(source);
  return reading;
}

// The Image holds the one reference that keeps the NSImage alive.
desktop::Image holding(NSImage* image) {
  return desktop::Image{std::shared_ptr<const void>(CFBridgingRetain(image), CFRelease)};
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
    const Reading reading = readWithImageIO([NSURL fileURLWithPath:imagePath]);
    if (reading.verdict == Reading::Verdict::incomplete) {
      return std::nullopt;
    }
    if (reading.judged != nil) {
      return holding(reading.judged);
    }
    // An image that fits, the file's first, keeps every representation the file holds (all the
    // sizes of an .icns).
    // nil only when no representation can be made at all; an empty file may still give an
    // object, which is no image unless it is valid and has a size.
    NSImage* image = [[NSImage alloc] initWithContentsOfFile:imagePath];
    if (image == nil || !image.valid || image.size.width <= 0 || image.size.height <= 0) {
      return std::nullopt;
    }
    return holding(image);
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
