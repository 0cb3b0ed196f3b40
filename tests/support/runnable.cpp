/*
 * Works out a path from which another user may run a program. runnableBy first asks whether the
 * user may execute the program where it lies. It asks in a forked child that takes on that user's
 * ids. If the answer is no, it takes a copy from one static Copies and asks again about the copy.
 * Copies makes a single shared temporary folder on first need and records one copy per source
 * path, under a mutex. It removes that folder when the process exits.
 */
#include "runnable.h"

#include <filesystem>
#include <grp.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

namespace {

namespace fs = std::filesystem;

// Whether user may execute path, asked as that user.
bool executableBy(const User& user, const std::string& path) {
  // The child drops supplementary groups, then the gid, then the uid, since after setuid it could
  // no longer change the others. access then checks X_OK with those ids.
  pid_t child = fork();
  if (child == 0) {
    bool executable = setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 &&
                      setuid(user.uid) == 0 && access(path.c_str(), X_OK) == 0;
    _exit(executable ? 0 : 1);
  }
  int waitStatus = 0;
  // A failed fork, a failed wait or a child ended by a signal all count as not executable.
  return child > 0 && waitpid(child, &waitStatus, 0) == child && WIFEXITED(waitStatus) &&
         WEXITSTATUS(waitStatus) == 0;
}

// The copies of the programs, made on first need, in a folder removed when the tests end.
class Copies {
public:
  ~Copies() {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  std::string of(const std::string& path) {
    std::lock_guard lock(mutex_);
    // try_emplace adds an entry only the first time a path is seen, so each program is copied
    // once.
    auto [copy, added] = copies_.try_emplace(path);
    if (added) {
      copy->second = (fs::path(folder()) / fs::path(path).filename()).string();
      fs::copy_file(path, copy->second, fs::copy_options::overwrite_existing);
      // Mode 0755 lets any user read and run the copy.
      fs::permissions(copy->second, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    }
    return copy->second;
  }

private:
  // Under mutex_.
  const std::string& folder() {
    if (folder_.empty()) {
      // mkdtemp fills in the XXXXXX in place, so pattern then names the new folder.
      std::string pattern = (fs::temp_directory_path() / "e2e-programs-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no folder for copies of the programs under " +
                                 fs::temp_directory_path().string());
      }
      folder_ = pattern;
      // mkdtemp makes the folder 0700, and widening it to 0755 lets other users enter it.
      fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    return folder_;
  }

  std::mutex mutex_;
  std::string folder_;
  std::map<std::string, std::string> copies_;
};

} // namespace

std::string runnableBy(const User& user, const std::string& path) {
  if (executableBy(user, path)) {
    return path;
  }
  // Built on first need and destroyed at exit, which removes the folder of copies.
  static Copies copies;
  std::string copy;
  try {
    copy = copies.of(path);
  } catch (const std::exception& failure) {
    throw std::runtime_error("user " + std::to_string(user.uid) + " may not run " + path +
                             ", and no copy could be made where it may: " + failure.what());
  }
  // The copy is checked again because folders above the temporary folder may still bar the user.
  if (!executableBy(user, copy)) {
    throw std::runtime_error("user " + std::to_string(user.uid) + " may run neither " + path +
                             " nor its copy " + copy +
                             ": is the temporary folder closed to that user?");
  }
  return copy;
}

} // namespace harness
