/*
 * Turns the timed frontmost readings taken after ACTIVATE into a verdict for two cases, a second
 * instance of the owner's bundle and a copy run from another path. Both verdict functions test in
 * the same order: the other process coming forward, then a reopen event, each giving broken; then
 * an owner seen in front before agentCheckAtLatest, giving notExercised through beforeTheCheck;
 * only then held. They differ at the end, where an owner never seen in front is held beside a
 * sibling but broken beside a copy.
 */
#include "activation_outcome.h"

#include <algorithm>

namespace smoke {

namespace {

// When the process was first seen frontmost; none when never.
std::optional<std::chrono::milliseconds> firstInFront(const std::vector<FrontReading>& readings,
                                                      std::int32_t pid) {
  // Takes the first match in vector order, which is the earliest when readings are appended as
  // time passes; a reading whose pid is empty never equals a process id, so moments with nothing
  // frontmost are skipped.
  auto found = std::find_if(readings.begin(), readings.end(),
                            [&](const FrontReading& reading) { return reading.pid == pid; });
  if (found == readings.end()) {
    return std::nullopt;
  }
  return found->at;
}

std::string millisecondsText(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

// The verdict when the owner came forward before the agent's check; none when it did not.
std::optional<Verdict> beforeTheCheck(std::optional<std::chrono::milliseconds> ownerInFront) {
  // At 450 ms the owner may already have been frontmost at the agent's check, so the rule under
  // test was never reached: notExercised; at 600 ms or later, or never seen, this gives nothing
  // and the caller decides.
  if (!ownerInFront || *ownerInFront >= agentCheckAtLatest) {
    return std::nullopt;
  }
  return Verdict{Verdict::Kind::notExercised,
                 "not exercised: the owner came forward after " + millisecondsText(*ownerInFront) +
                     ", by the activation request, before the agent's check"};
}

} // namespace

Verdict soleInstanceVerdict(const std::vector<FrontReading>& readings, std::int32_t owner,
                            std::int32_t sibling, bool anyReopened) {
  // Checked before the owner: a sibling reading makes the verdict broken even if the owner also
  // came forward first.
  const std::optional<std::chrono::milliseconds> siblingInFront = firstInFront(readings, sibling);
  if (siblingInFront) {
    return {Verdict::Kind::broken, "the second instance (pid " + std::to_string(sibling) +
                                       ") came forward after " + millisecondsText(*siblingInFront)};
  }
  if (anyReopened) {
    return {Verdict::Kind::broken, "an instance had a reopen event: the bundle was opened"};
  }
  const std::optional<std::chrono::milliseconds> ownerInFront = firstInFront(readings, owner);
  if (std::optional<Verdict> early = beforeTheCheck(ownerInFront)) {
    return *early;
  }
  // Held covers both an owner first seen at or after 600 ms and one never seen, since here nothing
  // opened is the whole requirement.
  return {Verdict::Kind::held,
          std::string("nothing was opened; ") +
              (ownerInFront ? "the owner came forward after " + millisecondsText(*ownerInFront)
                            : std::string("neither instance came forward"))};
}

Verdict copyVerdict(const std::vector<FrontReading>& readings, std::int32_t owner,
                    std::int32_t copy, bool copyReopened) {
  const std::optional<std::chrono::milliseconds> copyInFront = firstInFront(readings, copy);
  if (copyInFront) {
    return {Verdict::Kind::broken, "the copy at another path (pid " + std::to_string(copy) +
                                       ") came forward after " + millisecondsText(*copyInFront)};
  }
  if (copyReopened) {
    return {Verdict::Kind::broken, "the copy at another path had a reopen event"};
  }
  const std::optional<std::chrono::milliseconds> ownerInFront = firstInFront(readings, owner);
  if (std::optional<Verdict> early = beforeTheCheck(ownerInFront)) {
    return *early;
  }
  // Unlike soleInstanceVerdict, here the open is meant to bring the owner forward, so never seeing
  // it in front is broken.
  if (!ownerInFront) {
    return {Verdict::Kind::broken, "neither the owner nor the copy came forward"};
  }
  return {Verdict::Kind::held, "the owner's own installation came forward after " +
                                   millisecondsText(*ownerInFront) + ", the copy stayed behind"};
}

} // namespace smoke
