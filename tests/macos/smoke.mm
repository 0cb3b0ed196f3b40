#include "smoke.h"

#include "report.h"
#include "tool_output.h"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#import <ImageIO/ImageIO.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace smoke {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

std::string chordwatchPath() {
  return CHORDWATCH_PATH;
}
std::string screenfeedPath() {
  return SCREENFEED_PATH;
}
std::string badgestampPath() {
  return BADGESTAMP_PATH;
}
std::string proToolsStandInBundle() {
  return PRO_TOOLS_STAND_IN_BUNDLE;
}
std::string ownerStandInBundle() {
  return OWNER_STAND_IN_BUNDLE;
}
std::string ownerStandInExecutable() {
  return OWNER_STAND_IN_EXECUTABLE;
}
std::string bundledChordwatchPath() {
  return BUNDLED_CHORDWATCH_PATH;
}
std::string screenNoticesPath() {
  return SCREEN_NOTICES_PATH;
}

std::string Result::describe() const {
  return "status " + std::to_string(status) + "\n  stdout: " + out + "\n  stderr: " + err;
}

Result run(const std::vector<std::string>& command, Duration timeout) {
  Process process(command);
  process.closeInput();
  Result result;
  result.status = process.wait(timeout).value_or(-1);
  result.out = process.unreadOutput();
  result.err = process.errorOutput();
  return result;
}

namespace {

// This process's environment, for a child that is to have all of it.
std::vector<std::string> wholeEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return environment;
}

child::Options optionsFor(ChildOutput childOutput) {
  child::Options options;
  options.environment = wholeEnvironment();
  options.nonBlockingOutput = childOutput == ChildOutput::nonBlocking;
  options.lateReader = childOutput == ChildOutput::fullAtStart;
  return options;
}

} // namespace

namespace {

child::Options optionsWith(ChildOutput childOutput,
                           const std::vector<std::string>& extraEnvironment) {
  child::Options options = optionsFor(childOutput);
  options.environment.insert(options.environment.end(), extraEnvironment.begin(),
                             extraEnvironment.end());
  return options;
}

} // namespace

Process::Process(const std::vector<std::string>& command, ChildOutput childOutput,
                 const std::vector<std::string>& extraEnvironment)
    : child::Process(command.front(), {command.begin() + 1, command.end()},
                     optionsWith(childOutput, extraEnvironment)) {}

bool becomesTrue(const std::function<bool()>& condition, Duration timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= end) {
      return false;
    }
    // The system announces none of these changes to a test: it is asked again shortly.
    std::this_thread::sleep_for(Duration(50));
  }
  return true;
}

std::optional<std::string> frontmostBundleIdentifier() {
  Result result = run(
      {"/bin/sh", "-c", "/usr/bin/lsappinfo info -only bundleid \"$(/usr/bin/lsappinfo front)\""});
  return bundleIdentifier(result.out);
}

std::optional<std::int32_t> frontmostProcessIdentifier() {
  Result result =
      run({"/bin/sh", "-c", "/usr/bin/lsappinfo info -only pid \"$(/usr/bin/lsappinfo front)\""});
  return processIdentifier(result.out);
}

bool turnMainRunLoop() {
  if (![NSThread isMainThread]) {
    return false;
  }
  @autoreleasepool {
    __block bool fired = false;
    NSTimer* timer = [NSTimer timerWithTimeInterval:0.05
                                            repeats:NO
                                              block:^(NSTimer*) {
                                                fired = true;
                                              }];
    [[NSRunLoop mainRunLoop] addTimer:timer forMode:NSDefaultRunLoopMode];
    const auto end = Clock::now() + 1s;
    while (!fired && Clock::now() < end) {
      [[NSRunLoop mainRunLoop] runMode:NSDefaultRunLoopMode
                            beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.1]];
    }
    [timer invalidate];
    return fired;
  }
}

namespace {

// The file a URL names, whatever path leads there; nil when none.
id fileIdentity(NSURL* url) {
  id identity = nil;
  if (url == nil || ![url getResourceValue:&identity
                                    forKey:NSURLFileResourceIdentifierKey
                                     error:nil]) {
    return nil;
  }
  return identity;
}

} // namespace

std::vector<Instance> runningInstances(const std::string& bundleIdentifier) {
  turnMainRunLoop();
  @autoreleasepool {
    std::vector<Instance> instances;
    for (NSRunningApplication* application in [NSRunningApplication
             runningApplicationsWithBundleIdentifier:[NSString
                                                         stringWithUTF8String:bundleIdentifier
                                                                                  .c_str()]]) {
      Instance instance;
      instance.pid = application.processIdentifier;
      if (application.bundleURL.path != nil) {
        instance.bundlePath = application.bundleURL.path.UTF8String;
      }
      instance.launchedByLaunchServices = application.launchDate != nil;
      id running = fileIdentity(application.executableURL);
      id own = application.bundleURL == nil
                   ? nil
                   : fileIdentity([NSBundle bundleWithURL:application.bundleURL].executableURL);
      instance.runsBundleExecutable = running != nil && own != nil && [running isEqual:own];
      instances.push_back(std::move(instance));
    }
    return instances;
  }
}

namespace {

// An empty file for a stand-in's events; empty when none could be made.
std::string makeEventsFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "stand-in-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    return "";
  }
  close(fd);
  return pattern;
}

std::string eventsIn(const std::string& file) {
  std::ifstream events(file);
  return std::string(std::istreambuf_iterator<char>(events), {});
}

// Whether lsappinfo lists a running application with this bundle identifier.
bool listedRunning(const std::string& bundleIdentifier) {
  // find prints the ASN of each running application with that identifier, nothing otherwise.
  Result found = run({"/usr/bin/lsappinfo", "find", "bundleid=" + bundleIdentifier});
  return found.status == 0 && found.out.find("ASN:") != std::string::npos;
}

bool processGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// What the completion handler answers; shared with it, since it may come after the wait. The
// handler runs on a concurrent queue: the mutex keeps its answer and the wait's end apart.
struct Launch {
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  std::mutex mutex;
  pid_t pid = -1;
  std::string failure;
  // Set when the wait has ended without an answer: a stand-in that starts later is ended then.
  bool abandoned = false;
};

} // namespace

StandIn::StandIn(std::string bundle, std::string bundleIdentifier)
    : bundle_(std::move(bundle)), bundleIdentifier_(std::move(bundleIdentifier)) {
  eventsFile_ = makeEventsFile();
  auto launch = std::make_shared<Launch>();
  @autoreleasepool {
    NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
    configuration.createsNewApplicationInstance = YES;
    configuration.activates = NO;
    configuration.addsToRecentItems = NO;
    configuration.promptsUserIfNeeded = NO;
    configuration.environment =
        @{@"STAND_IN_EVENTS" : [NSString stringWithUTF8String:eventsFile_.c_str()]};
    NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:bundle_.c_str()]
                            isDirectory:YES];
    [[NSWorkspace sharedWorkspace]
        openApplicationAtURL:url
               configuration:configuration
           completionHandler:^(NSRunningApplication* application, NSError* error) {
             std::lock_guard lock(launch->mutex);
             if (application != nil && launch->abandoned) {
               kill(application.processIdentifier, SIGTERM);
             } else if (application != nil) {
               launch->pid = application.processIdentifier;
             } else {
               launch->failure =
                   error != nil ? error.description.UTF8String : "no application and no error";
             }
             dispatch_semaphore_signal(launch->done);
           }];
  }
  const auto waitNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline);
  const bool answered =
      dispatch_semaphore_wait(launch->done,
                              dispatch_time(DISPATCH_TIME_NOW, waitNanoseconds.count())) == 0;
  std::lock_guard lock(launch->mutex);
  if (!answered) {
    // An answer that came after the wait is this stand-in's all the same, and so ended below.
    launch->abandoned = launch->pid <= 0;
    pid_ = launch->pid;
    launchFailure_ = "LaunchServices did not answer within the deadline";
    return;
  }
  pid_ = launch->pid;
  launchFailure_ = launch->failure;
  if (pid_ > 0 && !becomesTrue([this] { return listedRunning(bundleIdentifier_); })) {
    launchFailure_ =
        "started as " + std::to_string(pid_) + ", but lsappinfo does not list " + bundleIdentifier_;
  }
}

StandIn::~StandIn() {
  if (pid_ > 0 && !processGone(pid_)) {
    quit();
  }
  if (!eventsFile_.empty()) {
    unlink(eventsFile_.c_str());
  }
}

bool StandIn::bringToFront() {
  run({"/usr/bin/open", "-a", bundle_});
  return becomesTrue([this] { return frontmostBundleIdentifier() == bundleIdentifier_; });
}

std::string StandIn::events() const {
  return eventsIn(eventsFile_);
}

ExecutedStandIn::ExecutedStandIn(const std::string& executable)
    : eventsFile_(makeEventsFile()),
      process_(
          std::make_unique<Process>(std::vector<std::string>{executable}, ChildOutput::blocking,
                                    std::vector<std::string>{"STAND_IN_EVENTS=" + eventsFile_})) {}

ExecutedStandIn::~ExecutedStandIn() {
  process_.reset();
  if (!eventsFile_.empty()) {
    unlink(eventsFile_.c_str());
  }
}

std::string ExecutedStandIn::events() const {
  return eventsIn(eventsFile_);
}

std::string copyBundle(const std::string& bundle, const std::string& folder) {
  const std::string copy = folder + "/" + std::filesystem::path(bundle).filename().string();
  return run({"/bin/cp", "-R", bundle, copy}).status == 0 ? copy : "";
}

bool StandIn::quit() {
  // Not a child of this process: launchd reaps it, and it is gone once kill finds no process.
  kill(pid_, SIGTERM);
  if (becomesTrue([this] { return processGone(pid_); })) {
    return true;
  }
  kill(pid_, SIGKILL);
  becomesTrue([this] { return processGone(pid_); });
  return false;
}

std::string activationPolicyOf(pid_t pid) {
  @autoreleasepool {
    // NSRunningApplication's changing properties keep the value first seen until the main run
    // loop turns and takes in the system's news of them: turned before each reading.
    if (!turnMainRunLoop()) {
      return "not refreshed";
    }
    NSRunningApplication* application =
        [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (application == nil) {
      return "no application listed";
    }
    switch (application.activationPolicy) {
    case NSApplicationActivationPolicyRegular:
      return "regular";
    case NSApplicationActivationPolicyAccessory:
      return "accessory";
    case NSApplicationActivationPolicyProhibited:
      return "prohibited";
    }
    return "policy " + std::to_string(static_cast<long>(application.activationPolicy));
  }
}

std::optional<std::string> imageIOType(const std::string& path) {
  @autoreleasepool {
    NSURL* file = [NSURL fileURLWithPath:[NSString stringWithUTF8String:path.c_str()]];
    CGImageSourceRef source = CGImageSourceCreateWithURL((__bridge CFURLRef)file, nullptr);
    if (source == nullptr) {
      return std::nullopt;
    }
    NSString* type = (__bridge NSString*)CGImageSourceGetType(source);
    std::optional<std::string> named;
    if (type != nil) {
      named = type.UTF8String;
    }
    CFRelease(source);
    return named;
  }
}

namespace {

CGImageRef solidImage(Colour colour, int side) {
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  CGContextRef context =
      CGBitmapContextCreate(nullptr, static_cast<std::size_t>(side), static_cast<std::size_t>(side),
                            8, 0, space, kCGImageAlphaPremultipliedLast);
  CGColorSpaceRelease(space);
  if (context == nullptr) {
    return nullptr;
  }
  CGContextSetRGBFillColor(context, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                           1);
  CGContextFillRect(context, CGRectMake(0, 0, side, side));
  CGImageRef image = CGBitmapContextCreateImage(context);
  CGContextRelease(context);
  return image;
}

} // namespace

std::string writeNoisyPng(const std::string& path, int side) {
  @autoreleasepool {
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef context = CGBitmapContextCreate(nullptr, static_cast<std::size_t>(side),
                                                 static_cast<std::size_t>(side), 8, 0, space,
                                                 kCGImageAlphaNoneSkipLast);
    CGColorSpaceRelease(space);
    if (context == nullptr) {
      return "no bitmap of " + std::to_string(side) + " pixels";
    }
    // The same noise every run.
    std::minstd_rand noise(37);
    auto* pixels = static_cast<unsigned char*>(CGBitmapContextGetData(context));
    const std::size_t bytes =
        CGBitmapContextGetBytesPerRow(context) * static_cast<std::size_t>(side);
    for (std::size_t index = 0; index < bytes; ++index) {
      pixels[index] = static_cast<unsigned char>(noise());
    }
    CGImageRef image = CGBitmapContextCreateImage(context);
    CGContextRelease(context);
    NSURL* file = [NSURL fileURLWithPath:[NSString stringWithUTF8String:path.c_str()]];
    CGImageDestinationRef destination =
        CGImageDestinationCreateWithURL((__bridge CFURLRef)file, CFSTR("public.png"), 1, nullptr);
    std::string failure;
    if (image == nullptr || destination == nullptr) {
      failure = "ImageIO writes no PNG here";
    } else {
      CGImageDestinationAddImage(destination, image, nullptr);
      if (!CGImageDestinationFinalize(destination)) {
        failure = "ImageIO did not finish the PNG file";
      }
    }
    if (destination != nullptr) {
      CFRelease(destination);
    }
    if (image != nullptr) {
      CGImageRelease(image);
    }
    return failure;
  }
}

std::string writeHeif(const std::string& path, const std::vector<Colour>& colours,
                      std::size_t primary, int side) {
  @autoreleasepool {
    NSURL* file = [NSURL fileURLWithPath:[NSString stringWithUTF8String:path.c_str()]];
    CGImageDestinationRef destination = CGImageDestinationCreateWithURL(
        (__bridge CFURLRef)file, CFSTR("public.heic"), colours.size(), nullptr);
    if (destination == nullptr) {
      return "ImageIO writes no HEIF here";
    }
    std::string failure;
    for (const Colour& colour : colours) {
      CGImageRef image = solidImage(colour, side);
      if (image == nullptr) {
        failure = "no bitmap of " + std::to_string(side) + " pixels";
        break;
      }
      CGImageDestinationAddImage(destination, image, nullptr);
      CGImageRelease(image);
    }
    NSDictionary* properties = @{(__bridge NSString*)kCGImagePropertyPrimaryImage : @(primary)};
    CGImageDestinationSetProperties(destination, (__bridge CFDictionaryRef)properties);
    if (failure.empty() && !CGImageDestinationFinalize(destination)) {
      failure = "ImageIO did not finish the HEIF file";
    }
    CFRelease(destination);
    return failure;
  }
}

std::optional<std::size_t> primaryImageIndex(const std::string& path) {
  @autoreleasepool {
    NSURL* file = [NSURL fileURLWithPath:[NSString stringWithUTF8String:path.c_str()]];
    CGImageSourceRef source = CGImageSourceCreateWithURL((__bridge CFURLRef)file, nullptr);
    if (source == nullptr) {
      return std::nullopt;
    }
    std::optional<std::size_t> primary;
    if (CGImageSourceGetCount(source) > 0) {
      primary = CGImageSourceGetPrimaryImageIndex(source);
    }
    CFRelease(source);
    return primary;
  }
}

std::optional<Colour> centreColour(const std::string& imageBytes) {
  @autoreleasepool {
    NSData* data = [NSData dataWithBytes:imageBytes.data() length:imageBytes.size()];
    CGImageSourceRef source = CGImageSourceCreateWithData((__bridge CFDataRef)data, nullptr);
    if (source == nullptr) {
      return std::nullopt;
    }
    CGImageRef largest = nullptr;
    for (std::size_t index = 0; index < CGImageSourceGetCount(source); ++index) {
      CGImageRef image = CGImageSourceCreateImageAtIndex(source, index, nullptr);
      if (image != nullptr &&
          (largest == nullptr || CGImageGetWidth(image) > CGImageGetWidth(largest))) {
        std::swap(image, largest);
      }
      if (image != nullptr) {
        CGImageRelease(image);
      }
    }
    CFRelease(source);
    if (largest == nullptr) {
      return std::nullopt;
    }
    // Drawn whole into 9 by 9 pixels, whose middle one is the centre.
    constexpr std::size_t side = 9;
    unsigned char pixels[side * side * 4] = {};
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef context = CGBitmapContextCreate(pixels, side, side, 8, side * 4, space,
                                                 kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(space);
    if (context == nullptr) {
      CGImageRelease(largest);
      return std::nullopt;
    }
    CGContextDrawImage(context, CGRectMake(0, 0, side, side), largest);
    CGContextRelease(context);
    CGImageRelease(largest);
    const unsigned char* centre = pixels + (side / 2 * side + side / 2) * 4;
    return Colour{centre[0], centre[1], centre[2]};
  }
}

bool eventPostingAllowed() {
  return CGPreflightPostEventAccess();
}

// keyPressFlags speaks in CGEventFlags' values.
static_assert(kCGEventFlagMaskCommand == 0x100000 && kCGEventFlagMaskShift == 0x20000 &&
              kCGEventFlagMaskAlternate == 0x80000 && kCGEventFlagMaskControl == 0x40000 &&
              kCGEventFlagMaskSecondaryFn == 0x800000);

void pressKey(std::uint32_t keyCode, std::uint32_t carbonModifiers) {
  const CGEventFlags eventFlags = keyPressFlags(keyCode, carbonModifiers);
  for (bool down : {true, false}) {
    CGEventRef event = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(keyCode), down);
    CGEventSetFlags(event, eventFlags);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
  }
}

Result pressKeyThroughSystemEvents(std::uint32_t keyCode, std::uint32_t carbonModifiers) {
  return run({"/usr/bin/osascript", "-e", systemEventsKeyPress(keyCode, carbonModifiers)});
}

namespace {

constexpr std::string_view dockDomain = "com.apple.dock";
constexpr std::string_view hidingKey = "autohide";
// A restarting Dock can take some seconds to show itself again.
constexpr Duration settleDeadline = 20s;
// How long a layout is read unchanged before it counts as settled.
constexpr Duration settleQuiet = 1s;

void restartDock() {
  run({"/usr/bin/killall", "Dock"});
}

std::string layoutNow() {
  std::string line = run({screenfeedPath(), "--once"}).out;
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  return line;
}

} // namespace

DockHiding::DockHiding() {
  Result type =
      run({"/usr/bin/defaults", "read-type", std::string(dockDomain), std::string(hidingKey)});
  if (type.status != 0) {
    // Absent: the Dock does not hide.
    return;
  }
  Result value =
      run({"/usr/bin/defaults", "read", std::string(dockDomain), std::string(hidingKey)});
  writtenBefore_ = defaultsWriteValue(type.out, value.out);
  restorable_ = writtenBefore_.has_value();
  hiddenBefore_ = value.out == "1\n";
}

void DockHiding::toggle() {
  run({"/usr/bin/defaults", "write", std::string(dockDomain), std::string(hidingKey), "-bool",
       hiddenBefore_ ? "false" : "true"});
  restartDock();
}

void DockHiding::restore() {
  std::vector<std::string> command{"/usr/bin/defaults", writtenBefore_ ? "write" : "delete",
                                   std::string(dockDomain), std::string(hidingKey)};
  if (writtenBefore_) {
    command.insert(command.end(), writtenBefore_->begin(), writtenBefore_->end());
  }
  run(command);
  restartDock();
}

LayoutChange toggleDockAndWatch(DockHiding& dock, const std::string& before, Process& feed) {
  const auto start = Clock::now();
  const auto since = [start] { return std::chrono::duration_cast<Duration>(Clock::now() - start); };
  LayoutChange change;
  const auto collectWritten = [&] {
    while (std::optional<std::string> line = feed.readLine(Duration(0))) {
      change.written.push_back({since(), *line});
    }
  };
  dock.toggle();
  std::vector<LayoutReading> readings;
  becomesTrue(
      [&] {
        collectWritten();
        readings.push_back({since(), layoutNow()});
        change.settled = settledLayout(readings, before, settleQuiet);
        return change.settled.has_value();
      },
      settleDeadline);
  collectWritten();
  return change;
}

bool layoutReturnsTo(const std::string& layout) {
  return becomesTrue([&] { return layoutNow() == layout; }, settleDeadline);
}

void report(std::string_view what, std::string_view answer) {
  const std::string row = reportRow(what, answer);
  const int file = open(SMOKE_REPORT, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // One write on a file opened to append: rows of tests run at once never interleave.
  const bool written =
      file >= 0 && ::write(file, row.data(), row.size()) == static_cast<ssize_t>(row.size());
  if (file >= 0) {
    close(file);
  }
  if (!written) {
    ADD_FAILURE() << "the row " << row << " could not be added to " << SMOKE_REPORT;
  }
}

bool mayChangeDesktop() {
  const char* allowed = std::getenv("SMOKE_CHANGE_DESKTOP");
  return allowed != nullptr && std::string_view(allowed) == "1";
}

} // namespace smoke
