// desktop_bench: the programs on a Mac's real desktop, each figure beside its floor, the same
// step with the simplest process that could take it. Starts to READY and to the end of a
// one-shot screenfeed beside a bare start; then a minute with nothing happening, in which the
// system counts each program's CPU time, wake-ups and memory, beside an idle cat.

#include "child.h"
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
std::unique_ptr<Child> startAgent() {
  auto agent = std::make_unique<Child>(
      std::vector<std::string>{CHORDWATCH_PATH, std::to_string(getpid()), "122", "6400"});
  while (agent->readLine() != "READY") {
  }
  return agent;
}

Figure startToReady() {
  Figure figure{"chordwatch start to READY", {}};
  for (int round = 0; round < startRounds; ++round) {
    Clock::time_point start = Clock::now();
    std::unique_ptr<Child> agent = startAgent();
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

// What the system counted for each child over the idle period, and its footprint at the end.
void idleMinute(std::vector<Row>& rows) {
  std::unique_ptr<Child> agent = startAgent();
  Child feed({SCREENFEED_PATH});
  feed.readLine();
  Child cat({catPath});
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
  const auto cpu = [](const Usage& from, const Usage& to) {
    return std::chrono::duration<double, std::milli>(to.cpuTime - from.cpuTime).count();
  };
  const Usage& catBefore = before.back();
  const Usage& catAfter = after.back();
  for (std::size_t index = 0; index + 1 < programs.size(); ++index) {
    const std::string& name = programs[index].first;
    rows.push_back({"ms",
                    {name + " idle CPU, 60 s", {cpu(before[index], after[index])}},
                    {"cat", {cpu(catBefore, catAfter)}}});
    rows.push_back({"count",
                    {name + " idle wake-ups, 60 s",
                     {static_cast<double>(after[index].idleWakeups - before[index].idleWakeups)}},
                    {"cat", {static_cast<double>(catAfter.idleWakeups - catBefore.idleWakeups)}}});
    rows.push_back(
        {"count",
         {name + " interrupt wake-ups, 60 s",
          {static_cast<double>(after[index].interruptWakeups - before[index].interruptWakeups)}},
         {"cat", {static_cast<double>(catAfter.interruptWakeups - catBefore.interruptWakeups)}}});
    rows.push_back({"MiB",
                    {name + " footprint, idle",
                     {static_cast<double>(after[index].footprintBytes) / (1 << 20)}},
                    {"cat", {static_cast<double>(catAfter.footprintBytes) / (1 << 20)}}});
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
