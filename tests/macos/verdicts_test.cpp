// The smoke suite's verdicts on what the Mac did: ACTIVATE with another instance of the owner's
// application running, and whether a Pro Tools other than the stand-in runs.

#include "activation_outcome.h"
#include "pro_tools_check.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using smoke::FrontReading;
using Kind = smoke::Verdict::Kind;

// Values a FrontReading can give for the front application; the verdict functions are handed owner
// and other as the two instances to tell apart.
constexpr std::int32_t proTools = 300;
constexpr std::int32_t owner = 400;
constexpr std::int32_t other = 500;

// One row, checked against both verdict functions: sole is the expected kind from
// soleInstanceVerdict, copy the one from copyVerdict, and reopened is passed to each as its last
// argument.
struct VerdictCase {
  const char* name;
  std::vector<FrontReading> readings;
  bool reopened;
  Kind sole;
  Kind copy;
};

// Each row read once as a second instance of the owner's bundle (the agent must open nothing) and
// once as a copy of the application at another path (the open must bring the owner's own).
TEST(ActivationVerdicts, TellTheOwnerFromTheOtherInstanceAndAnUnreachedRule) {
  // The rows place the point where a late owner counts as a refusal somewhere between 550ms and
  // 700ms: the owner in front at 80ms or 550ms gives notExercised, at 700ms held. The two verdicts
  // part only where nothing came forward, as with three readings of proTools over 2000ms: held for
  // the sole instance, broken for the copy.
  const std::vector<VerdictCase> cases = {
      {"granted at once: the rule never reached",
       {{0ms, proTools}, {80ms, owner}},
       false,
       Kind::notExercised,
       Kind::notExercised},
      {"granted just before the latest check",
       {{0ms, proTools}, {550ms, owner}},
       false,
       Kind::notExercised,
       Kind::notExercised},
      {"refused, nothing came forward",
       {{0ms, proTools}, {1000ms, proTools}, {2000ms, proTools}},
       false,
       Kind::held,
       Kind::broken},
      {"refused, then the owner came forward",
       {{0ms, proTools}, {700ms, owner}},
       false,
       Kind::held,
       Kind::held},
      {"the other instance came forward",
       {{0ms, proTools}, {700ms, other}},
       false,
       Kind::broken,
       Kind::broken},
      {"the other came forward, then the owner",
       {{0ms, proTools}, {100ms, other}, {200ms, owner}},
       false,
       Kind::broken,
       Kind::broken},
      {"the owner came forward, after a reopen event",
       {{0ms, proTools}, {700ms, owner}},
       true,
       Kind::broken,
       Kind::broken},
      {"no reading of the front at all", {{0ms, std::nullopt}}, false, Kind::held, Kind::broken},
  };
  // Both functions get the same readings, owner and other, so a row's two kinds differ only by
  // which rule each applies; a failure prints the row's name and the verdict's description.
  for (const VerdictCase& verdictCase : cases) {
    const smoke::Verdict sole =
        smoke::soleInstanceVerdict(verdictCase.readings, owner, other, verdictCase.reopened);
    EXPECT_EQ(sole.kind, verdictCase.sole) << verdictCase.name << ": " << sole.description;
    const smoke::Verdict copy =
        smoke::copyVerdict(verdictCase.readings, owner, other, verdictCase.reopened);
    EXPECT_EQ(copy.kind, verdictCase.copy) << verdictCase.name << ": " << copy.description;
  }
}

TEST(OtherProToolsRunning, OnlyTheStandInLetsTheRowsRun) {
  const std::string standIn = "/Users/runner/build/tests/macos/ProToolsStandIn.app";
  using Paths = std::vector<std::optional<std::string>>;
  const std::vector<std::tuple<const char*, Paths, bool>> cases = {
      {"none runs", {}, false},
      {"the stand-in alone", {standIn}, false},
      {"the stand-in, spelt with a trailing slash", {standIn + "/"}, false},
      {"the stand-in, spelt through its folder",
       {"/Users/runner/build/tests/./macos/ProToolsStandIn.app"},
       false},
      {"the real one", {"/Applications/Pro Tools.app"}, true},
      {"the real one after the stand-in", {standIn, "/Applications/Pro Tools.app"}, true},
      {"one without a bundle", {std::nullopt}, true},
      {"a copy of the stand-in elsewhere", {"/tmp/ProToolsStandIn.app"}, true},
  };
  for (const auto& [name, paths, skipped] : cases) {
    const std::optional<std::string> reason = smoke::otherProToolsRunning(paths, standIn);
    // value_or prints "runs" when no reason came back, so the failure message is never empty.
    EXPECT_EQ(reason.has_value(), skipped) << name << ": " << reason.value_or("runs");
  }
}

} // namespace
