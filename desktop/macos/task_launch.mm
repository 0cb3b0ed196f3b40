// Starting a tool with NSTask.

#include "desktop/desktop.h"

#import <Foundation/Foundation.h>

#include "text.h"

using desktop::macos::makeNSString;
using desktop::macos::makeString;

namespace {

// Every started task until it has ended: NSTask needs its object alive to reap the child and call
// the termination handler, and the child is never waited for here. Touched on the main thread
// only, which is where tools are started and where each removal is posted.
NSMutableSet<NSTask*>* startedTasks() {
  static NSMutableSet<NSTask*>* tasks = [NSMutableSet set];
  return tasks;
}

desktop::TaskLaunch failure(std::string description) {
  return desktop::TaskLaunch{.started = false, .errorDescription = std::move(description)};
}

} // namespace

desktop::TaskLaunch desktop::launchTask(const std::string& executablePath,
                                        const std::vector<std::string>& arguments) {
  @autoreleasepool {
    NSString* path = makeNSString(executablePath);
    if (path == nil) {
      return failure("The executable path is not valid UTF-8.");
    }
    NSMutableArray<NSString*>* taskArguments = [NSMutableArray arrayWithCapacity:arguments.size()];
    for (const std::string& argument : arguments) {
      NSString* text = makeNSString(argument);
      if (text == nil) {
        return failure("An argument is not valid UTF-8.");
      }
      [taskArguments addObject:text];
    }

    NSTask* task = [[NSTask alloc] init];
    task.executableURL = [NSURL fileURLWithPath:path];
    task.arguments = taskArguments;
    // Runs on a background queue; the task itself comes as the argument, so no cycle forms.
    task.terminationHandler = ^(NSTask* ended) {
      dispatch_async(dispatch_get_main_queue(), ^{
        [startedTasks() removeObject:ended];
      });
    };

    // Held before the launch, so that the removal the handler posts always comes after it.
    [startedTasks() addObject:task];
    NSError* error = nil;
    if (![task launchAndReturnError:&error]) {
      [startedTasks() removeObject:task];
      return failure(makeString(error.localizedDescription).value_or(std::string()));
    }
    return desktop::TaskLaunch{.started = true, .errorDescription = {}};
  }
}
