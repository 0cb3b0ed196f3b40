#include "harness.h"

#include "runnable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#if __has_include(<libproc.h>)
#include <libproc.h>
#endif
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {

using child::quoted;
using child::shown;

namespace {

// MallocNanoZone=0 keeps macOS's allocator from writing "nano zone abandoned" on the standard
// error of a sanitized process, which every end-to-end test requires empty.
constexpr std::string_view passedThroughVariables[] = {
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "MallocNanoZone"};

// The sanitizers' settings pass through to every child, so that a child's report is not
// lost to a cleaned environment, and so does the allocator's that keeps them quiet.
std::vector<std::string> passedThroughEnvironment() {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    for (std::string_view name : passedThroughVariables) {
      if (text.starts_with(name) && text.substr(name.size()).starts_with('=')) {
        kept.emplace_back(text);
      }
    }
  }
  return kept;
}

// What a child is started with: the test's options, the passed-through variables, and for
// another user the build's path as argv[0], since that user may run a copy (programFor).
Options startOptions(const std::string& path, Options options) {
  for (std::string& entry : passedThroughEnvironment()) {
    options.environment.push_back(std::move(entry));
  }
  if (options.user && options.argv0.empty()) {
    options.argv0 = path;
  }
  return options;
}

// Another user runs a copy of the program where this build is closed to it.
std::string programFor(const std::string& path, const Options& options) {
  return options.user ? runnableBy(*options.user, path) : path;
}

} // namespace

std::string desktopdPath() {
  return DESKTOPD_PATH;
}
std::string desktopctlPath() {
  return DESKTOPCTL_PATH;
}
std::string chordwatchPath() {
  return CHORDWATCH_PATH;
}
std::string screenfeedPath() {
  return SCREENFEED_PATH;
}
std::string badgestampPath() {
  return BADGESTAMP_PATH;
}

std::optional<User> otherUser() {
  if (geteuid() != 0) {
    return std::nullopt;
  }
  // Whether the build is open to that user does not matter: Process runs a copy where not.
  static const std::optional<User> nobody = []() -> std::optional<User> {
    const passwd* entry = getpwnam("nobody");
    return entry ? std::optional(User{entry->pw_uid, entry->pw_gid}) : std::nullopt;
  }();
  if (!nobody) {
    ADD_FAILURE() << "the tests run as root, but there is no user nobody to run as";
  }
  return nobody;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempDir::writeFile(std::string_view name, std::string_view bytes) const {
  std::string path = file(name);
  std::ofstream stream(path, std::ios::binary);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

Process::Process(const std::string& path, const std::vector<std::string>& arguments,
                 const Options& options)
    : child::Process(programFor(path, options), arguments, startOptions(path, options)) {}

std::string Result::describe() const {
  return "status " + std::to_string(status) + "\n  stdout: " + shown(out) +
         "\n  stderr: " + shown(err);
}

Result run(const std::string& path, const std::vector<std::string>& arguments,
           const Options& options) {
  Options withoutInput = options;
  withoutInput.inputPipe = false;
  Process process(path, arguments, withoutInput);
  Result result;
  std::optional<int> status = process.wait();
  result.status = status.value_or(-1);
  result.out = process.unreadOutput();
  result.err = process.errorOutput();
  return result;
}

Desktop::Desktop(std::optional<User> user) : socket_(folder_.file("desktop.sock")), user_(user) {
  if (user_) {
    chown(folder_.path().c_str(), user_->uid, user_->gid);
  }
  Options serverOptions;
  serverOptions.environment = environment();
  serverOptions.user = user_;
  server_.emplace(desktopdPath(), std::vector<std::string>{}, serverOptions);
  std::optional<std::string> ready = server_->readLine();
  if (ready != "ready") {
    ADD_FAILURE() << "desktopd did not start:\n" << server_->transcript();
  }
}

Desktop::~Desktop() {
  kill(server_->pid(), SIGTERM);
  std::optional<int> status = server_->wait();
  if (status != 0) {
    ADD_FAILURE() << "desktopd did not end well:\n" << server_->transcript();
  }
}

std::vector<std::string> Desktop::environment() const {
  return {"VIRTUAL_DESKTOP=" + socket_, "PATH=/usr/bin:/bin"};
}

Options Desktop::options() const {
  Options options;
  options.environment = environment();
  options.user = user_;
  return options;
}

Result Desktop::ctl(const std::vector<std::string>& arguments) const {
  return run(desktopctlPath(), arguments, options());
}

std::string Desktop::ctlOk(const std::vector<std::string>& arguments) const {
  Result result = ctl(arguments);
  if (result.status != 0 || !result.err.empty()) {
    ADD_FAILURE() << "desktopctl " << quoted(arguments) << ": " << result.describe();
  }
  return result.out;
}

Process Desktop::start(const std::string& path, const std::vector<std::string>& arguments) const {
  return Process(path, arguments, options());
}

// Linux tells a process's memory in /proc; macOS through proc_pid_rusage, in bytes, where the
// peak is that of its footprint.
std::optional<Memory> memoryOf(pid_t pid) {
#if __has_include(<libproc.h>)
  rusage_info_v4 usage{};
  if (proc_pid_rusage(pid, RUSAGE_INFO_V4, reinterpret_cast<rusage_info_t*>(&usage)) != 0) {
    return std::nullopt;
  }
  return Memory{static_cast<long>(usage.ri_resident_size / 1024),
                static_cast<long>(usage.ri_lifetime_max_phys_footprint / 1024)};
#else
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  int found = 0;
  for (std::string field; status >> field;) {
    if (field == "VmRSS:" && status >> memory.residentKilobytes) {
      ++found;
    } else if (field == "VmHWM:" && status >> memory.peakKilobytes) {
      ++found;
    }
  }
  return found == 2 ? std::optional(memory) : std::nullopt;
#endif
}

} // namespace harness
