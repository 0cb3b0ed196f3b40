// desktop_bench: the programs on a Mac's real desktop, each figure beside its floor, the same
// step with the simplest process that could take it. Starts to READY and to the end of a
// one-shot screenfeed beside a bare start; then a minute with nothing happening, in which the
// system counts each program's CPU time, wake-ups and memory, beside an idle cat.

#include "program.h"
#include "rusage_figures.h"
#include "table.h"

#include <exception>
#include <iostream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string catPath = "/bin/cat";
const std::string truePath = "/usr/bin/true";
constexpr int startRounds = 30;
constexpr auto idlePeriod = 60s;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The agent of this process, once it is ready; ACTIVE comes first when Pro Tools is in front.
std::unique_ptr<Program> startAgent() {
  auto agent = std::make_unique<Program>(
      std::vector<std::string>{CHORDWATCH_PATH, std::to_string(getpid()), "122", "6400"});
  while (agent->readLine() != "READY") {
  }
  return agent;
}

Figure startToReady() {
  Figure figure{"chordwatch start to READY", {}};
  for (int round = 0; round < startRounds; ++round) {
    Clock::time_point start = Clock::now();
    std::unique_ptr<Program> agent = startAgent();
    figure.samples.push_back(millisecondsSince(start));
  }
  return figure;
}

Figure startToEnd(const std::string& what, const std::vector<std::string>& command) {
  Figure figure{what, {}};
  for (int round = 0; round < startRounds; ++round) {
    Clock::time_point start = Clock::now();
    runQuietly(command);
    figure.samples.push_back(millisecondsSince(start));
  }
  return figure;
}

// One figure of the idle minute: what it is, and its value from the counts at its start and end.
struct Measure {
  std::string unit;
  std::string what;
  double (*over)(const Usage& from, const Usage& to);
};

const std::vector<Measure> measures = {
    {"ms", "idle CPU, 60 s",
     [](const Usage& from, const Usage& to) {
       return std::chrono::duration<double, std::milli>(to.cpuTime - from.cpuTime).count();
     }},
    {"count", "idle wake-ups, 60 s",
     [](const Usage& from, const Usage& to) {
       return static_cast<double>(to.idleWakeups - from.idleWakeups);
     }},
    {"count", "interrupt wake-ups, 60 s",
     [](const Usage& from, const Usage& to) {
       return static_cast<double>(to.interruptWakeups - from.interruptWakeups);
     }},
    {"MiB", "footprint, idle",
     [](const Usage&, const Usage& to) {
       return static_cast<double>(to.footprintBytes) / (1 << 20);
     }},
};

// What the system counted for each child over the idle period, and its footprint at the end.
void idleMinute(std::vector<Row>& rows) {
  std::unique_ptr<Program> agent = startAgent();
  Program feed({SCREENFEED_PATH});
  feed.readLine();
  Program cat({catPath});
  // Measured only once it has started and waits on its input, as the others do.
  cat.write("started\n");
  cat.readLine();
  const std::vector<std::pair<std::string, pid_t>> programs = {
      {"chordwatch", agent->pid()}, {"screenfeed", feed.pid()}, {"cat", cat.pid()}};

  std::vector<Usage> before;
  for (const auto& program : programs) {
    before.push_back(usageOf(program.second));
  }
  std::this_thread::sleep_for(idlePeriod);
  std::vector<Usage> after;
  for (const auto& program : programs) {
    after.push_back(usageOf(program.second));
  }
  const Usage& catBefore = before.back();
  const Usage& catAfter = after.back();
  for (std::size_t index = 0; index + 1 < programs.size(); ++index) {
    for (const Measure& measure : measures) {
      rows.push_back({measure.unit,
                      {programs[index].first + " " + measure.what,
                       {measure.over(before[index], after[index])}},
                      {"cat", {measure.over(catBefore, catAfter)}}});
    }
  }
}

} // namespace

int main() {
  try {
    std::vector<Row> rows;
    const Figure bareStart = startToEnd(truePath + " start to end", {truePath});
    rows.push_back({"ms", startToReady(), bareStart});
    rows.push_back({"ms", startToEnd("screenfeed --once start to end", {SCREENFEED_PATH, "--once"}),
                    bareStart});
    idleMinute(rows);
    printTable(rows);
  } catch (const std::exception& failure) {
    std::cerr << "desktop_bench: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
