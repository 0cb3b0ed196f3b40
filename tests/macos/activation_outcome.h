#pragma once

// What became of ACTIVATE with another instance of the owner's application running, told from the
// frontmost process seen after the command and the reopen events the instances recorded. The
// agent takes its second road, LaunchServices, only where the owner is not frontmost at its check
// a moment after ACTIVATE: when the owner came forward before then, the rule under test was never
// reached. Pure, so that it is unit-tested on every system.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smoke {

// The frontmost process, when it was read, counted from the write of ACTIVATE; none when nothing
// was frontmost or the reading failed.
struct FrontReading {
  std::chrono::milliseconds at;
  std::optional<std::int32_t> pid;
};

// When the agent's check comes after ACTIVATE: its moment of 0.3 s, and as long again for the
// command to reach it and the check to run on a loaded machine. An owner first seen in front
// earlier may have been there at the check.
inline constexpr std::chrono::milliseconds agentCheckAtLatest{600};

struct Verdict {
  enum class Kind { held, broken, notExercised };
  Kind kind = Kind::notExercised;
  std::string description;
};

// With a second instance of the owner's bundle running (sibling), LaunchServices might pick either,
// so the agent must open nothing: broken when the sibling came to the front or any instance had a
// reopen event; not exercised when the owner came forward before the check; else held.
Verdict soleInstanceVerdict(const std::vector<FrontReading>& readings, std::int32_t owner,
                            std::int32_t sibling, bool anyReopened);

// With a copy of the owner's application running from another path, the open may be made, and must
// bring the owner's own installation forward: broken when the copy came to the front or had a
// reopen event; not exercised when the owner came forward before the check; held when it came
// forward later; and broken when it never did.
Verdict copyVerdict(const std::vector<FrontReading>& readings, std::int32_t owner,
                    std::int32_t copy, bool copyReopened);

} // namespace smoke
