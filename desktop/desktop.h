#pragma once

// The desktop services that chordwatch, screenfeed and badgestamp call, in the project's own
// small types. Exactly one backend implements this header: macos/ on Apple platforms (AppKit,
// the Carbon Event Manager, Foundation, Dispatch), virtual/ everywhere else (the virtual
// desktop served by desktopd). No platform type crosses this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// A unit of work run later on some thread.
using Task = std::function<void()>;

// An object that keeps a registration or a timer in effect for as long as it is held. The
// programs hold theirs for the life of the process and never release them.
using Token = std::shared_ptr<void>;

// ---- The application object and the loops of the main thread

// The process's shared application object (NSApplication sharedApplication).
struct ApplicationRef {
  std::uintptr_t value = 0;
};

// NSApplicationActivationPolicyProhibited: no Dock icon, no menu bar, never activated.
inline constexpr int activationPolicyProhibited = 2;

// NSApplication sharedApplication: creates the application object on first call. A quit
// request from the system (at logout, or from another program) then ends the process at once
// with status 0, as endProcess(0) does.
ApplicationRef sharedApplication();

// NSApplication setActivationPolicy:; whether the policy took is not reported.
void setActivationPolicy(ApplicationRef application, int policy);

// NSApplication run: the application event loop on the main thread. It delivers, one at a
// time, main-queue tasks, timer ticks, observer calls and hot-key presses, and takes in the
// window server's display changes. Returns only if the loop ends, which nothing in the
// programs causes. Main thread only.
void runApplication(ApplicationRef application);

// dispatch_async on the main queue: runs task on the main thread, after every task posted
// before it (first in, first out). Callable from any thread, also before a loop runs.
void postToMainQueue(Task task);

// The global concurrent dispatch queues used here.
enum class QualityOfService { utility, defaultClass };

// dispatch_async on the global queue of that class: runs work on a background thread, at the
// same time as the main thread.
void submitToGlobalQueue(QualityOfService qualityOfService, Task work);

// NSTimer scheduledTimerWithTimeInterval:repeats:YES block: calls tick on the main thread every
// intervalSeconds, the first time one interval from now, for as long as the token is held.
// Main thread only.
Token scheduleRepeatingTimer(double intervalSeconds, Task tick);

// dispatch_after on the main queue: runs task once on the main thread, delaySeconds from now.
// Callable from any thread; nothing cancels it.
void runOnMainQueueAfter(double delaySeconds, Task task);

// ---- The process: its activity, ending and standard output

// NSProcessInfo processInfo beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep
// reason:: while the token is held, the system neither naps the process nor stretches its
// timers, also when it is never frontmost; idle sleep of the machine is still allowed.
Token beginUserInitiatedActivity(std::string_view reason);

// _exit: ends the process at once with status, from any thread. Runs no destructor and no
// atexit handler, so nothing is torn down under work still running on another thread.
[[noreturn]] void endProcess(int status);

// Writes bytes to standard output whole, in one write retried on a short write or an
// interruption, and after waiting for room when the pipe is non-blocking and full; nothing is
// buffered in the process, and lines from several threads never interleave. False only when
// standard output can no longer be written (the reader has gone, among others); a closed pipe
// raises no signal.
bool writeStandardOutput(std::string_view bytes);

// ---- Running applications (NSWorkspace, NSRunningApplication)

struct RunningApplication {
  std::int32_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier; // none when the application has none
  std::optional<std::string> bundlePath;       // path of its bundle URL; none without one
  // Whether its executableURL names the file that its bundle's own executable is (NSBundle
  // executableURL): not so without a bundle, nor for another program started from inside a
  // bundle, which takes that bundle's identity.
  bool runsBundleExecutable = false;
  // Whether it has a launchDate, which only an application that LaunchServices launched has: not
  // so for one started by exec, as an owner in development is.
  bool launchedByLaunchServices = false;
};

// NSWorkspace sharedWorkspace frontmostApplication; none when no application is frontmost.
std::optional<RunningApplication> frontmostApplication();

// NSRunningApplication runningApplicationWithProcessIdentifier:; none when none runs.
std::optional<RunningApplication> runningApplicationWithProcessIdentifier(std::int32_t pid);

// NSRunningApplication runningApplicationsWithBundleIdentifier:, in the platform's order;
// empty when none runs.
std::vector<RunningApplication>
runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier);

// NSApplicationActivateIgnoringOtherApps.
inline constexpr unsigned activateIgnoringOtherApps = 2;

// NSRunningApplication activateWithOptions:: asks the system to make the application
// frontmost; whether it will is not reported. From macOS 14, where activation is cooperative,
// first asked as a hand-over from the frontmost application (activateFromApplication:options:,
// no options); the plain request with options follows where there is no frontmost
// application or the system refuses the hand-over.
void activate(const RunningApplication& application, unsigned options);

// NSWorkspace openApplicationAtURL:configuration:completionHandler: with the file URL of
// bundlePath and a configuration that activates and allows no running application at another
// URL in its place: LaunchServices opens the application there, and one that runs already comes
// to the front and is sent a reopen event. No child process of the caller's is started, and
// whether the application came forward is not reported. Main thread only.
void openApplicationActivating(const std::string& bundlePath);

// NSWorkspace notificationCenter, observer for NSWorkspaceDidActivateApplicationNotification
// on the main operation queue: handler runs on the main thread after every activation of any
// application, also of one that was frontmost already.
Token observeApplicationActivations(Task handler);

// ---- Starting a tool (NSTask)

struct TaskLaunch {
  bool started = false;
  std::string errorDescription; // the failure's localized description when not started
};

// NSTask with executableURL fileURLWithPath:executablePath, arguments, launchAndReturnError:.
// Each argument reaches the tool whole (no shell). The child inherits the environment, the
// working directory and the standard streams; it is never waited for. Main thread only.
TaskLaunch launchTask(const std::string& executablePath, const std::vector<std::string>& arguments);

// ---- Screens (NSScreen, CoreGraphics rectangles)

// A rectangle in global points: origin at the bottom-left of the primary screen, y upward.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Screen {
  Rect frame;        // the whole screen
  Rect visibleFrame; // the screen less menu bar and Dock
};

// NSScreen screens, read afresh: the primary screen first; possibly empty.
std::vector<Screen> screens();

// Observer for NSApplicationDidChangeScreenParametersNotification on the main operation
// queue: handler runs on the main thread after every change of the screens' configuration.
Token observeScreenParameters(Task handler);

// CGRectGetMinX, CGRectGetMaxY, CGRectGetWidth, CGRectGetHeight: of the rectangle in
// standardised form, so a negative size counts from the other edge.
constexpr double minX(Rect rect) {
  return rect.width < 0 ? rect.x + rect.width : rect.x;
}
constexpr double maxY(Rect rect) {
  return rect.height < 0 ? rect.y : rect.y + rect.height;
}
constexpr double width(Rect rect) {
  return rect.width < 0 ? -rect.width : rect.width;
}
constexpr double height(Rect rect) {
  return rect.height < 0 ? -rect.height : rect.height;
}

// ---- Images and custom icons (NSImage, NSWorkspace)

// A loaded image; what it holds is the backend's.
struct Image {
  std::shared_ptr<const void> object;
};

// NSImage initWithContentsOfFile:; none when the file holds no image that can be decoded:
// only a valid image whose size is not zero counts, so an empty or truncated file gives none.
std::optional<Image> loadImage(const std::string& path);

// NSWorkspace sharedWorkspace setIcon:forFile:options:; true when the icon was set.
bool setIcon(const Image& image, const std::string& path, unsigned options);

// ---- Hot keys (Carbon Event Manager)
//
// Carbon's Event Manager is not thread safe: every operation of this part is main thread only.

using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;

inline constexpr OSStatus noErr = 0;

// Four ASCII letters as one value, the first letter in the most significant byte.
constexpr FourCharCode fourCharCode(const char (&letters)[5]) {
  return static_cast<FourCharCode>(static_cast<unsigned char>(letters[0])) << 24 |
         static_cast<FourCharCode>(static_cast<unsigned char>(letters[1])) << 16 |
         static_cast<FourCharCode>(static_cast<unsigned char>(letters[2])) << 8 |
         static_cast<FourCharCode>(static_cast<unsigned char>(letters[3]));
}

inline constexpr FourCharCode kEventClassKeyboard = fourCharCode("keyb");
inline constexpr std::uint32_t kEventHotKeyPressed = 5;

struct EventHotKeyID {
  FourCharCode signature = 0;
  std::uint32_t id = 0;
};

struct EventTypeSpec {
  FourCharCode eventClass = 0;
  std::uint32_t eventKind = 0;
};

// Opaque references that the backend hands out and takes back.
struct EventTargetRef {
  std::uintptr_t value = 0;
};
struct EventHotKeyRef {
  std::uintptr_t value = 0;
};
struct OpaqueEventHandlerCallRef;
struct OpaqueEventRef;
using EventHandlerCallRef = OpaqueEventHandlerCallRef*;
using EventRef = OpaqueEventRef*;

// A Carbon event handler: next-handler reference, event, user data.
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef, EventRef, void*);

// GetApplicationEventTarget.
EventTargetRef applicationEventTarget();

// InstallEventHandler for typeCount types from typeList, which must stay in place for as
// long as the handler is installed. The handler runs on the main thread, once for each
// event of those types.
OSStatus installEventHandler(EventTargetRef target, EventHandlerProcPtr handler,
                             std::uint32_t typeCount, const EventTypeSpec* typeList,
                             void* userData);

// RegisterEventHotKey: on noErr, hotKey holds the new registration and every press of the
// combination reaches the handlers of target as a kEventHotKeyPressed event; on any other
// status hotKey is left as none.
OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t options,
                             std::optional<EventHotKeyRef>& hotKey);

// UnregisterEventHotKey: releases the combination.
OSStatus unregisterEventHotKey(EventHotKeyRef hotKey);

} // namespace desktop
