// bench: one run of every figure against its floor, on a desktopd of its own in a temporary
// folder. Latencies are taken from the moment the benchmark acts to the moment it sees the
// effect, so each includes the pipe or process start it needs; the floor is that same path
// with the program under test replaced by the simplest process that could take it.

#include "child.h"
#include "proc_figures.h"
#include "table.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string desktopctl = DESKTOPCTL_PATH;
const std::string catPath = "/bin/cat";
const std::string primary = "0,0,1440,900/0,70,1440,805";
const std::string dockLeft = "0,0,1440,900/70,0,1370,875";
constexpr int latencyRounds = 200;
constexpr int startRounds = 30;
constexpr int screenRounds = 40;
constexpr int deathRounds = 15;
constexpr auto idlePeriod = 10s;

// A pause of up to period, so that a change lands at a random point of a timer of that
// period rather than at the same point each round.
void pauseWithin(std::chrono::milliseconds period) {
  static std::mt19937 random(11);
  std::uniform_int_distribution<long> pause(0, period.count() - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mebibytes(long kilobytes) {
  return static_cast<double>(kilobytes) / 1024;
}

void expectLine(Child& child, std::string_view expected) {
  std::string line = child.readLine();
  if (line != expected) {
    throw std::runtime_error("expected " + std::string(expected) + ", read " + line);
  }
}

// The agent of owner, with Pro Tools frontmost: armed and ready.
std::unique_ptr<Child> startAgent(pid_t owner) {
  auto agent = std::make_unique<Child>(
      std::vector<std::string>{CHORDWATCH_PATH, std::to_string(owner), "0", "256"});
  expectLine(*agent, "ACTIVE");
  expectLine(*agent, "READY");
  return agent;
}

// PAUSE disarms without a word; RESUME arms again and says ACTIVE.
Figure commandToStatusLine() {
  std::unique_ptr<Child> agent = startAgent(getpid());
  Figure figure{"PAUSE, RESUME to ACTIVE", {}};
  for (int round = 0; round < latencyRounds; ++round) {
    Clock::time_point start = Clock::now();
    agent->write("PAUSE\nRESUME\n");
    expectLine(*agent, "ACTIVE");
    figure.samples.push_back(millisecondsSince(start));
  }
  return figure;
}

Figure linesThroughCat() {
  Child cat({catPath});
  Figure figure{"the same lines through cat", {}};
  for (int round = 0; round < latencyRounds; ++round) {
    Clock::time_point start = Clock::now();
    cat.write("PAUSE\nRESUME\n");
    expectLine(cat, "PAUSE");
    expectLine(cat, "RESUME");
    figure.samples.push_back(millisecondsSince(start));
  }
  return figure;
}

Figure startToReady() {
  Figure figure{"chordwatch start to READY", {}};
  for (int round = 0; round < startRounds; ++round) {
    Clock::time_point start = Clock::now();
    std::unique_ptr<Child> agent = startAgent(getpid());
    figure.samples.push_back(millisecondsSince(start));
  }
  return figure;
}

Figure bareStart() {
  Figure figure{"/bin/true start to end", {}};
  for (int round = 0; round < startRounds; ++round) {
    Clock::time_point start = Clock::now();
    runQuietly({"/bin/true"});
    figure.samples.push_back(millisecondsSince(start));
  }
  return figure;
}

// From the start of `desktopctl screens` to screenfeed's line, layouts taking turns so that
// each call is a change; a quiet change waits for the poll, at a random point of its period.
Figure screenChangeToLine(bool quiet) {
  Child feed({SCREENFEED_PATH});
  feed.readLine();
  Figure figure{quiet ? "screens --quiet to line (the poll)" : "screens to line (notified)", {}};
  for (int round = 0; round < screenRounds; ++round) {
    std::vector<std::string> call{desktopctl, "screens", round % 2 == 0 ? dockLeft : primary};
    if (quiet) {
      call.insert(call.begin() + 2, "--quiet");
      pauseWithin(250ms);
    }
    Clock::time_point start = Clock::now();
    runQuietly(call);
    feed.readLine();
    figure.samples.push_back(millisecondsSince(start));
  }
  runQuietly({desktopctl, "screens", primary});
  return figure;
}

Figure screensCallAlone() {
  Figure figure{"desktopctl screens start to end", {}};
  for (int round = 0; round < screenRounds; ++round) {
    Clock::time_point start = Clock::now();
    runQuietly({desktopctl, "screens", round % 2 == 0 ? dockLeft : primary});
    figure.samples.push_back(millisecondsSince(start));
  }
  runQuietly({desktopctl, "screens", primary});
  return figure;
}

// The owner killed at a random point of the agent's watch period: from the kill to the
// agent's end, against the same kill to the owner's reaping by its parent.
std::pair<Figure, Figure> ownerDeathToEnd() {
  std::pair<Figure, Figure> figures{{"owner's death to chordwatch's end", {}},
                                    {"the death to its reaping", {}}};
  for (int round = 0; round < deathRounds; ++round) {
    Child owner({"/bin/sleep", "1000"});
    std::unique_ptr<Child> agent = startAgent(owner.pid());
    pauseWithin(1000ms);
    Clock::time_point start = Clock::now();
    kill(owner.pid(), SIGKILL);
    owner.waitForPeakKilobytes();
    figures.second.samples.push_back(millisecondsSince(start));
    agent->waitForPeakKilobytes();
    figures.first.samples.push_back(millisecondsSince(start));
  }
  return figures;
}

// Idle CPU, idle memory and memory under a flood of the agent and screenfeed, each against
// cat doing the same.
void footprint(std::vector<Row>& rows) {
  std::unique_ptr<Child> agent = startAgent(getpid());
  Child feed({SCREENFEED_PATH});
  feed.readLine();
  Child cat({catPath});
  // Measured only once it has started and waits on its input, as the others do.
  cat.write("started\n");
  expectLine(cat, "started");
  std::vector<Child*> children{agent.get(), &feed, &cat};

  std::vector<Clock::duration> before;
  for (Child* child : children) {
    before.push_back(cpuTime(child->pid()));
  }
  std::this_thread::sleep_for(idlePeriod);
  std::vector<double> used;
  for (std::size_t index = 0; index < children.size(); ++index) {
    auto spent = cpuTime(children[index]->pid()) - before[index];
    used.push_back(std::chrono::duration<double, std::milli>(spent).count());
  }
  rows.push_back({"ms", {"chordwatch idle CPU over 10 s", {used[0]}}, {"cat", {used[2]}}});
  rows.push_back({"ms", {"screenfeed idle CPU over 10 s", {used[1]}}, {"cat", {used[2]}}});

  std::vector<double> idle;
  for (Child* child : children) {
    idle.push_back(mebibytes(statusKilobytes(child->pid(), "VmRSS")));
  }
  rows.push_back({"MiB", {"chordwatch resident, idle", {idle[0]}}, {"cat", {idle[2]}}});
  rows.push_back({"MiB", {"screenfeed resident, idle", {idle[1]}}, {"cat", {idle[2]}}});

  // One 8 MiB line, then a million and more short lines that are no command.
  std::string flood = std::string(8 << 20, 'A') + "\n";
  while (flood.size() < (16 << 20)) {
    flood += "pause\n";
  }
  Child floodedCat({catPath}, Output::discarded);
  children.back() = &floodedCat;
  std::vector<double> peak;
  for (Child* child : children) {
    // Once the write returns, all but a pipe's buffer of the flood has been read.
    child->write(flood);
    peak.push_back(mebibytes(statusKilobytes(child->pid(), "VmHWM")));
  }
  rows.push_back(
      {"MiB", {"chordwatch peak resident, 16 MiB flood", {peak[0]}}, {"cat", {peak[2]}}});
  rows.push_back(
      {"MiB", {"screenfeed peak resident, 16 MiB flood", {peak[1]}}, {"cat", {peak[2]}}});
}

std::vector<Row> measureAll() {
  std::vector<Row> rows;
  rows.push_back({"ms", commandToStatusLine(), linesThroughCat()});
  rows.push_back({"ms", startToReady(), bareStart()});
  Figure screensAlone = screensCallAlone();
  rows.push_back({"ms", screenChangeToLine(false), screensAlone});
  rows.push_back({"ms", screenChangeToLine(true), screensAlone});
  auto [death, reaping] = ownerDeathToEnd();
  rows.push_back({"ms", death, reaping});
  footprint(rows);
  return rows;
}

} // namespace

int main() {
  std::string folder = (std::filesystem::temp_directory_path() / "bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::cerr << "bench: no temporary folder\n";
    return 1;
  }
  setenv("VIRTUAL_DESKTOP", (folder + "/socket").c_str(), 1);
  int status = 0;
  try {
    Child desktop({DESKTOPD_PATH});
    expectLine(desktop, "ready");
    runQuietly({desktopctl, "launch", "4242", "com.avid.ProTools", "/Applications/Pro Tools.app"});
    runQuietly({desktopctl, "activate", "4242"});
    runQuietly({desktopctl, "screens", primary});
    printTable(measureAll());
  } catch (const std::exception& failure) {
    std::cerr << "bench: " << failure.what() << "\n";
    status = 1;
  }
  std::filesystem::remove_all(folder);
  return status;
}
