// Writes "ready" once it listens, then "changed" for each screen-parameters notification that
// AppKit posts, in a process set up as screenfeed is: background-only, under [NSApp run]. The
// smoke suite runs it beside screenfeed to tell whether a change came by notification or only
// by screenfeed's poll. Ends when its input closes.

#import <AppKit/AppKit.h>

#include <cstring>
#include <unistd.h>

namespace {

void writeLine(const char* line) {
  // A lost line only makes the report say "only the poll"; nothing more to do about it.
  (void)write(STDOUT_FILENO, line, strlen(line));
}

} // namespace

int main() {
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    [application setActivationPolicy:NSApplicationActivationPolicyProhibited];
    // Kept for the process's life, as the notification centre's registration.
    [[maybe_unused]] id observer = [[NSNotificationCenter defaultCenter]
        addObserverForName:NSApplicationDidChangeScreenParametersNotification
                    object:nil
                     queue:[NSOperationQueue mainQueue]
                usingBlock:^(NSNotification*) {
                  writeLine("changed\n");
                }];
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), ^{
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      _exit(0);
    });
    writeLine("ready\n");
    [application run];
  }
  return 0;
}
