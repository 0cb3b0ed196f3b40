// bench: one run of every figure against its floor, on a desktopd of its own in a temporary
// folder. Latencies are taken from the moment the benchmark acts to the moment it sees the
// effect. Each floor is the least that figure can cost by the contract on this desktop: the
// desktopd round trips the program must make and a line through a pipe, measured in the same
// run and interleaved with the figure; a bare process start for a start; and where the contract
// sets a timer's period, half of it on top, the mean wait of a change at any moment of it.
// The owners' rows follow, each package beside the same work done by hand in its runtime.

#include "desktop_connection.h"
#include "owner_rows.h"
#include "proc_figures.h"
#include "program.h"
#include "table.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string desktopctl = DESKTOPCTL_PATH;
const std::string catPath = "/bin/cat";
const std::string primary = "0,0,1440,900/0,70,1440,805";
const std::string dockLeft = "0,0,1440,900/70,0,1370,875";
// The agent's combination: keycode 0 (A) with Command.
const wire::Fields press = {"press", "0", "256"};
constexpr int latencyRounds = 200;
constexpr int startRounds = 30;
constexpr int screenRounds = 40;
constexpr int deathRounds = 15;
constexpr auto idlePeriod = 10s;
// The contract's timers: the poll for quiet screen changes, the watch of the owner's process.
constexpr double pollPeriodMs = 250;
constexpr double ownerWatchPeriodMs = 1000;

// A pause that puts round's change at its own point of a timer of that period, the rounds'
// points spread evenly over it: random points, as few as these, leave the mean wait far from
// half the period, the timer keeping its phase from one change to the next.
void pauseForRound(double periodMs, int round, int rounds) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(periodMs * round / rounds));
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mebibytes(long kilobytes) {
  return static_cast<double>(kilobytes) / 1024;
}

void expectLine(Program& program, std::string_view expected) {
  std::string line = program.readLine();
  if (line != expected) {
    throw std::runtime_error("expected " + std::string(expected) + ", read " + line);
  }
}

double timed(const std::function<void()>& step) {
  Clock::time_point start = Clock::now();
  step();
  return millisecondsSince(start);
}

// Each sample of the figure and of its floor taken in turn, so that both see the same machine.
void interleave(int rounds, Figure& figure, const std::function<void()>& measured, Figure& floor,
                const std::function<void()>& least) {
  for (int round = 0; round < rounds; ++round) {
    figure.samples.push_back(timed(measured));
    floor.samples.push_back(timed(least));
  }
}

Figure plus(Figure figure, double milliseconds, std::string what) {
  for (double& sample : figure.samples) {
    sample += milliseconds;
  }
  figure.what = std::move(what);
  return figure;
}

// What the floors are made of: desktopd's round trip on a connection of the benchmark's own, and
// lines through cat.
struct Floors {
  DesktopConnection desktop;
  Program cat{{catPath}};

  void roundTrips(int count) {
    for (int trip = 0; trip < count; ++trip) {
      desktop.ask({"ping"});
    }
  }
  void throughCat(std::string_view lines) {
    cat.write(lines);
    for (std::size_t line = 0;
         line < static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')); ++line) {
      cat.readLine();
    }
  }
};

// The agent of owner, with Pro Tools frontmost: armed and ready.
std::unique_ptr<Program> startAgent(pid_t owner) {
  auto agent = std::make_unique<Program>(
      std::vector<std::string>{CHORDWATCH_PATH, std::to_string(owner), "0", "256"});
  expectLine(*agent, "ACTIVE");
  expectLine(*agent, "READY");
  return agent;
}

// PAUSE asks for the frontmost application and unregisters; RESUME asks again and registers.
Row commandsToStatusLine(Floors& floors) {
  std::unique_ptr<Program> agent = startAgent(getpid());
  Row row{
      "ms", {"PAUSE, RESUME to ACTIVE", {}}, {"4 desktopd round trips + 2 lines through cat", {}}};
  interleave(
      latencyRounds, row.measured,
      [&] {
        agent->write("PAUSE\nRESUME\n");
        expectLine(*agent, "ACTIVE");
      },
      row.floor,
      [&] {
        floors.roundTrips(4);
        floors.throughCat("PAUSE\nRESUME\n");
      });
  return row;
}

// A press reaches the agent as an event, which asks for the frontmost application before it
// reports: the press's round trip, one more, and the line.
Row pressToRegister(Floors& floors) {
  std::unique_ptr<Program> agent = startAgent(getpid());
  Row row{"ms", {"press to REGISTER", {}}, {"2 desktopd round trips + a line through cat", {}}};
  interleave(
      latencyRounds, row.measured,
      [&] {
        floors.desktop.ask(press);
        expectLine(*agent, "REGISTER");
      },
      row.floor,
      [&] {
        floors.roundTrips(2);
        floors.throughCat("REGISTER\n");
      });
  return row;
}

Row startToReady() {
  Row row{"ms", {"chordwatch start to READY", {}}, {"/bin/echo start to its line", {}}};
  auto agentStart = [] { startAgent(getpid()); };
  auto echoStart = [] { Program({"/bin/echo", "READY"}).readLine(); };
  interleave(startRounds, row.measured, agentStart, row.floor, echoStart);
  return row;
}

// From the start of `desktopctl screens` to screenfeed's line, layouts taking turns so that
// each call is a change. Notified, screenfeed asks for the screens once the event comes; a
// quiet change waits for the poll, at points spread over its period.
std::vector<Row> screenChangesToLine(Floors& floors) {
  Program feed({SCREENFEED_PATH});
  feed.readLine();
  int changes = 0;
  // The layout in place after the changes so far, or the next one.
  auto layout = [&](int count) { return count % 2 == 0 ? primary : dockLeft; };
  auto screensCall = [&](bool quiet, const std::string& screens) {
    std::vector<std::string> call{desktopctl, "screens", screens};
    if (quiet) {
      call.insert(call.begin() + 2, "--quiet");
    }
    runQuietly(call);
  };
  auto change = [&](bool quiet) {
    screensCall(quiet, layout(++changes));
    feed.readLine();
  };
  // The same call with the layout in place, which screenfeed does not report: quiet, it does
  // not touch screenfeed's timer.
  auto least = [&](bool quiet) {
    screensCall(quiet, layout(changes));
    floors.roundTrips(1);
    floors.throughCat("0 70 1440 805\n");
  };
  Row notified{
      "ms", {"screens to line (notified)", {}}, {"desktopctl screens + a round trip + a line", {}}};
  interleave(
      screenRounds, notified.measured, [&] { change(false); }, notified.floor,
      [&] { least(false); });
  Row quiet{"ms", {"screens --quiet to line (the poll)", {}}, {}};
  Figure quietFloor{"", {}};
  for (int round = 0; round < screenRounds; ++round) {
    pauseForRound(pollPeriodMs, round, screenRounds);
    quiet.measured.samples.push_back(timed([&] { change(true); }));
    quietFloor.samples.push_back(timed([&] { least(true); }));
  }
  quiet.floor = plus(quietFloor, pollPeriodMs / 2, "the same + half the 0.25 s poll");
  runQuietly({desktopctl, "screens", primary});
  return {notified, quiet};
}

// The owner killed at points spread over the agent's watch period: from the kill to the agent's
// end, against the same kill to the owner's reaping by its parent and half the watch's period.
Row ownerDeathToEnd() {
  Figure death{"owner's death to chordwatch's end", {}};
  Figure reaping{"", {}};
  for (int round = 0; round < deathRounds; ++round) {
    Program owner({"/bin/sleep", "1000"});
    std::unique_ptr<Program> agent = startAgent(owner.pid());
    pauseForRound(ownerWatchPeriodMs, round, deathRounds);
    Clock::time_point start = Clock::now();
    kill(owner.pid(), SIGKILL);
    owner.waitForEnd();
    reaping.samples.push_back(millisecondsSince(start));
    agent->waitForEnd();
    death.samples.push_back(millisecondsSince(start));
  }
  return {"ms", death, plus(reaping, ownerWatchPeriodMs / 2, "its reaping + half the 1 s watch")};
}

// Idle CPU, idle memory and memory under a flood of the agent and screenfeed, each against
// cat doing the same.
void footprint(std::vector<Row>& rows) {
  std::unique_ptr<Program> agent = startAgent(getpid());
  Program feed({SCREENFEED_PATH});
  feed.readLine();
  Program cat({catPath});
  // Measured only once it has started and waits on its input, as the others do.
  cat.write("started\n");
  expectLine(cat, "started");
  std::vector<Program*> programs{agent.get(), &feed, &cat};

  std::vector<Clock::duration> before;
  for (Program* program : programs) {
    before.push_back(cpuTime(program->pid()));
  }
  std::this_thread::sleep_for(idlePeriod);
  std::vector<double> used;
  for (std::size_t index = 0; index < programs.size(); ++index) {
    auto spent = cpuTime(programs[index]->pid()) - before[index];
    used.push_back(std::chrono::duration<double, std::milli>(spent).count());
  }
  rows.push_back({"ms", {"chordwatch idle CPU over 10 s", {used[0]}}, {"cat", {used[2]}}});
  rows.push_back({"ms", {"screenfeed idle CPU over 10 s", {used[1]}}, {"cat", {used[2]}}});

  std::vector<double> idle;
  for (Program* program : programs) {
    idle.push_back(mebibytes(statusKilobytes(program->pid(), "VmRSS")));
  }
  rows.push_back({"MiB", {"chordwatch resident, idle", {idle[0]}}, {"cat", {idle[2]}}});
  rows.push_back({"MiB", {"screenfeed resident, idle", {idle[1]}}, {"cat", {idle[2]}}});

  // One 8 MiB line, then a million and more short lines that are no command.
  std::string flood = std::string(8 << 20, 'A') + "\n";
  while (flood.size() < (16 << 20)) {
    flood += "pause\n";
  }
  std::vector<double> peak;
  for (Program* program : programs) {
    // Once the write returns, all but a pipe's buffer of the flood has been read.
    program->write(flood);
    peak.push_back(mebibytes(statusKilobytes(program->pid(), "VmHWM")));
  }
  rows.push_back(
      {"MiB", {"chordwatch peak resident, 16 MiB flood", {peak[0]}}, {"cat", {peak[2]}}});
  rows.push_back(
      {"MiB", {"screenfeed peak resident, 16 MiB flood", {peak[1]}}, {"cat", {peak[2]}}});
}

std::vector<Row> measurePrograms() {
  Floors floors;
  std::vector<Row> rows;
  rows.push_back(commandsToStatusLine(floors));
  rows.push_back(pressToRegister(floors));
  rows.push_back(startToReady());
  for (Row& row : screenChangesToLine(floors)) {
    rows.push_back(std::move(row));
  }
  rows.push_back(ownerDeathToEnd());
  footprint(rows);
  return rows;
}

// The folder of the three programs, as the owners' packages look for them.
std::string helpersFolder(const std::string& folder) {
  std::string helpers = folder + "/helpers";
  std::filesystem::create_directory(helpers);
  for (std::string program : {CHORDWATCH_PATH, SCREENFEED_PATH, BADGESTAMP_PATH}) {
    std::filesystem::create_symlink(
        program, helpers + "/" + std::filesystem::path(program).filename().string());
  }
  return helpers;
}

} // namespace

int main(int argc, char** argv) {
  std::optional<OwnerDrivers> drivers =
      ownerDrivers(std::vector<std::string>(argv + 1, argv + argc));
  if (!drivers) {
    std::cerr << "usage: bench [--node NODE] [--rust-owner DRIVER]\n";
    return 2;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::cerr << "bench: no temporary folder\n";
    return 1;
  }
  setenv("VIRTUAL_DESKTOP", (folder + "/socket").c_str(), 1);
  int status = 0;
  try {
    Program desktop({DESKTOPD_PATH});
    expectLine(desktop, "ready");
    runQuietly({desktopctl, "launch", "4242", "com.avid.ProTools", "/Applications/Pro Tools.app"});
    runQuietly({desktopctl, "activate", "4242"});
    runQuietly({desktopctl, "screens", primary});
    std::vector<Row> rows = measurePrograms();
    setenv("CHORDWATCH_HELPERS", helpersFolder(folder).c_str(), 1);
    std::vector<std::string> notes = measureOwners(*drivers, rows);
    printTable(rows);
    for (const std::string& note : notes) {
      std::cout << note << "\n";
    }
  } catch (const std::exception& failure) {
    std::cerr << "bench: " << failure.what() << "\n";
    status = 1;
  }
  std::filesystem::remove_all(folder);
  return status;
}
