// A program on desktop.h for the backend's end-to-end tests: it reads commands on standard
// input, one per line, carries each out on the main thread as the programs do, and writes
// what desktop.h answered as one line. Events of the desktop are written as they come.

#include "desktop/desktop.h"
#include "wire.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace desktop;
using Words = std::vector<std::string>;

std::vector<Token> held;
std::optional<EventHotKeyRef> hotKey;
constexpr EventTypeSpec pressType{kEventClassKeyboard, kEventHotKeyPressed};

void output(const std::string& line) {
  writeStandardOutput(line + "\n");
}

std::string optionalText(const std::optional<std::string>& text) {
  return text ? "=" + *text : "-";
}

std::string describe(const RunningApplication& application) {
  return std::to_string(application.processIdentifier) + " " +
         optionalText(application.bundleIdentifier) + " " + optionalText(application.bundlePath);
}

std::string describe(const Rect& rect) {
  return wire::numberText(rect.x) + "," + wire::numberText(rect.y) + "," +
         wire::numberText(rect.width) + "," + wire::numberText(rect.height);
}

std::uint32_t unsignedWord(const Words& words, std::size_t index) {
  return index < words.size() ? static_cast<std::uint32_t>(std::stoul(words[index])) : 0;
}

OSStatus pressed(EventHandlerCallRef, EventRef, void*) {
  output("pressed");
  return noErr;
}

void carryOut(const Words& words) {
  const std::string& verb = words[0];
  if (verb == "frontmost") {
    std::optional<RunningApplication> application = frontmostApplication();
    output("frontmost " + (application ? describe(*application) : "none"));
  } else if (verb == "app") {
    std::optional<RunningApplication> application =
        runningApplicationWithProcessIdentifier(std::stoi(words.at(1)));
    output("app " + (application ? describe(*application) : "none"));
  } else if (verb == "started") {
    // How the application came to run, as the owner's ACTIVATE weighs it.
    std::optional<RunningApplication> application =
        runningApplicationWithProcessIdentifier(std::stoi(words.at(1)));
    output("started " +
           (application ? std::string(application->runsBundleExecutable ? "bundle-executable"
                                                                        : "other-executable") +
                              (application->launchedByLaunchServices ? " launchservices" : " exec")
                        : "none"));
  } else if (verb == "apps-with") {
    std::string line = "apps-with";
    for (const RunningApplication& application :
         runningApplicationsWithBundleIdentifier(words.size() > 1 ? words[1] : "")) {
      line += " " + std::to_string(application.processIdentifier);
    }
    output(line);
  } else if (verb == "activate") {
    activate(RunningApplication{std::stoi(words.at(1)), std::nullopt, std::nullopt},
             activateIgnoringOtherApps);
    output("activate done");
  } else if (verb == "screens") {
    std::string line = "screens";
    for (const Screen& screen : screens()) {
      line += " " + describe(screen.frame) + "/" + describe(screen.visibleFrame);
    }
    output(line);
  } else if (verb == "observe-activations") {
    held.push_back(observeApplicationActivations([] { output("activation"); }));
    output("observing activations");
  } else if (verb == "observe-screens") {
    held.push_back(observeScreenParameters([] { output("screen-change"); }));
    output("observing screens");
  } else if (verb == "install") {
    output("install " + std::to_string(installEventHandler(applicationEventTarget(), pressed, 1,
                                                           &pressType, nullptr)));
  } else if (verb == "register") {
    // A failed registration leaves the one held before in place.
    std::optional<EventHotKeyRef> registered;
    OSStatus status = registerEventHotKey(unsignedWord(words, 1), unsignedWord(words, 2),
                                          EventHotKeyID{fourCharCode("PROB"), 1},
                                          applicationEventTarget(), 0, registered);
    if (registered) {
      hotKey = registered;
    }
    output("register " + std::to_string(status) + (registered ? " held" : " none"));
  } else if (verb == "unregister") {
    OSStatus status = hotKey ? unregisterEventHotKey(*hotKey) : noErr;
    hotKey.reset();
    output("unregister " + std::to_string(status));
  } else if (verb == "launch") {
    TaskLaunch launch = launchTask(words.at(1), Words(words.begin() + 2, words.end()));
    output(launch.started ? "launch started" : "launch failed " + launch.errorDescription);
  } else if (verb == "icon") {
    std::optional<Image> image = loadImage(words.at(1));
    if (!image) {
      output("icon no-image");
    } else {
      output(std::string("icon ") +
             (setIcon(*image, words.size() > 2 ? words[2] : "", 0) ? "yes" : "no"));
    }
  } else if (verb == "timer") {
    held.push_back(scheduleRepeatingTimer(std::stod(words.at(1)), [] { output("tick"); }));
    output("timer scheduled");
  } else if (verb == "exit") {
    endProcess(std::stoi(words.at(1)));
  } else {
    output("unknown " + verb);
  }
}

// Words separated by single tabs, so that a word may hold blanks.
Words split(const std::string& line) {
  Words words;
  std::istringstream stream(line);
  std::string word;
  while (std::getline(stream, word, '\t')) {
    words.push_back(word);
  }
  return words;
}

void readCommands() {
  std::string line;
  while (std::getline(std::cin, line)) {
    postToMainQueue([words = split(line)] {
      if (!words.empty()) {
        carryOut(words);
      }
    });
  }
  endProcess(0);
}

} // namespace

int main() {
  setActivationPolicy(sharedApplication(), activationPolicyProhibited);
  submitToGlobalQueue(QualityOfService::utility, readCommands);
  runApplication(sharedApplication());
  return 0;
}
