// The ends that the programs give by themselves, played end to end against a desktopd of each
// case's own: each must be the end that the table of ends reports as the case's meaning, so
// that a program ending otherwise, or a row saying otherwise, fails here.

#include "contract_tables.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <set>
#include <unistd.h>

namespace {

// An end as the table of ends describes one.
struct End {
  int status = -1;
  bool wroteLines = false;
  std::string owner = "-"; // chordwatch's owner when it ended: alive or gone
  std::string errors;      // what came on standard error
};

// Reads a started program to its end.
End endOf(harness::Process& program, bool wroteLines) {
  while (program.readLine()) {
    wroteLines = true;
  }
  End end;
  end.status = program.wait().value_or(-1);
  end.wroteLines = wroteLines || !program.unreadOutput().empty();
  end.errors = program.errorOutput();
  return end;
}

End endOf(const harness::Result& result) {
  return {result.status, !result.out.empty(), "-", result.err};
}

const std::string shortcut[] = {"0", "256"};

std::string ownerPid() {
  return std::to_string(getpid());
}

// chordwatch for this test process as its owner, after its first line, with the input closed
// or a command written.
End chordwatchAfter(const harness::Desktop& desktop, const std::string& command) {
  harness::Process agent =
      desktop.start(harness::chordwatchPath(), {ownerPid(), shortcut[0], shortcut[1]});
  bool wroteLines = agent.readLine().has_value();
  if (command.empty()) {
    agent.closeInput();
  } else {
    EXPECT_TRUE(agent.write(command));
  }
  End end = endOf(agent, wroteLines);
  end.owner = "alive";
  return end;
}

End chordwatchWithItsOwnerGone(const harness::Desktop& desktop) {
  harness::Process owner("/bin/sleep", {"30"}, {});
  harness::Process agent = desktop.start(harness::chordwatchPath(),
                                         {std::to_string(owner.pid()), shortcut[0], shortcut[1]});
  bool wroteLines = agent.readLine().has_value();
  kill(owner.pid(), SIGKILL);
  EXPECT_TRUE(owner.wait());
  End end = endOf(agent, wroteLines);
  end.owner = "gone";
  return end;
}

End screenfeedWatchClosed(const harness::Desktop& desktop) {
  harness::Process watch = desktop.start(harness::screenfeedPath(), {});
  bool wroteLines = watch.readLine().has_value();
  watch.closeInput();
  return endOf(watch, wroteLines);
}

End stamp(const harness::Desktop& desktop, const std::vector<std::string>& arguments) {
  return endOf(harness::run(harness::badgestampPath(), arguments, desktop.options()));
}

struct EndCase {
  std::string name;
  std::string program; // as the table's PROGRAM column names it
  std::string asked;   // whether the owner asked for the end: yes or no
  std::function<End(const harness::Desktop&)> play;
  std::string error; // what the owner must be told of it: the code, or none
};

void PrintTo(const EndCase& end, std::ostream* stream) {
  *stream << end.name;
}

// HOW as the table writes it. No program ends by a signal of its own accord: one that does is
// named here only as far as the failure message needs.
std::string howOf(int status) {
  if (status > 128) {
    int signal = status - 128;
    return signal == SIGSEGV   ? "signal SIGSEGV"
           : signal == SIGABRT ? "signal SIGABRT"
           : signal == SIGKILL ? "signal SIGKILL"
                               : "signal " + std::to_string(signal);
  }
  return "exit " + std::to_string(status);
}

class ProgramEnds : public testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnds, AreReportedAsTheTableSays) {
  const EndCase& example = GetParam();
  harness::Desktop desktop;
  End end = example.play(desktop);
  EXPECT_EQ(end.errors, "");
  std::string how = howOf(end.status);
  std::string lines = end.wroteLines ? "some" : "none";
  // Every row of the same end says the same, whatever the time it lasted.
  std::set<std::string> errors;
  for (const contract::Row& row : contract::rowsOfKind(contract::rows("endings.tsv"), "case")) {
    ASSERT_EQ(row.size(), 8u) << testing::PrintToString(row);
    if (row[0] == example.program && row[1] == how && row[2] == example.asked && row[3] == lines &&
        row[5] == end.owner) {
      errors.insert(row[6]);
    }
  }
  EXPECT_EQ(errors, std::set<std::string>{example.error})
      << example.program << ": " << how << ", asked " << example.asked << ", lines " << lines
      << ", owner " << end.owner;
}

const std::string image = "P6\n1 1\n255\n\xff\x80\x00"; // one orange pixel, as PNM

std::string caseName(const testing::TestParamInfo<EndCase>& info) {
  std::string name;
  bool upper = true;
  for (char letter : info.param.name) {
    bool wordLetter = std::isalnum(static_cast<unsigned char>(letter));
    if (wordLetter) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) : letter;
    }
    upper = !wordLetter;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramEnds,
    testing::Values(
        EndCase{"chordwatch refuses its command line", "chordwatch", "no",
                [](const harness::Desktop& desktop) {
                  End end =
                      endOf(harness::run(harness::chordwatchPath(),
                                         {ownerPid(), "128", shortcut[1]}, desktop.options()));
                  end.owner = "alive";
                  return end;
                },
                "ERR_BAD_COMMAND_LINE"},
        EndCase{"chordwatch with its input closed", "chordwatch", "yes",
                [](const harness::Desktop& desktop) { return chordwatchAfter(desktop, ""); },
                "none"},
        EndCase{"chordwatch told to quit", "chordwatch", "yes",
                [](const harness::Desktop& desktop) { return chordwatchAfter(desktop, "QUIT\n"); },
                "none"},
        EndCase{"chordwatch with its owner gone", "chordwatch", "no", chordwatchWithItsOwnerGone,
                "ERR_OWNER_GONE"},
        EndCase{"the screenfeed watch with its input closed", "screenfeed", "yes",
                screenfeedWatchClosed, "none"},
        EndCase{"a look at one screen", "screenfeed --once", "no",
                [](const harness::Desktop& desktop) {
                  return endOf(
                      harness::run(harness::screenfeedPath(), {"--once"}, desktop.options()));
                },
                "none"},
        EndCase{"a look at no screen", "screenfeed --once", "no",
                [](const harness::Desktop& desktop) {
                  desktop.ctlOk({"screens"});
                  return endOf(
                      harness::run(harness::screenfeedPath(), {"--once"}, desktop.options()));
                },
                "none"},
        EndCase{"a stamp", "badgestamp", "no",
                [](const harness::Desktop& desktop) {
                  return stamp(desktop, {desktop.folder().writeFile("image.ppm", image),
                                         desktop.folder().writeFile("target", "")});
                },
                "none"},
        EndCase{"a stamp with no image", "badgestamp", "no",
                [](const harness::Desktop& desktop) {
                  return stamp(desktop, {desktop.folder().file("missing.png"),
                                         desktop.folder().writeFile("target", "")});
                },
                "ERR_ICON_NOT_SET"},
        EndCase{"a stamp without its two arguments", "badgestamp", "no",
                [](const harness::Desktop& desktop) {
                  return stamp(desktop, {desktop.folder().writeFile("image.ppm", image)});
                },
                "ERR_ICON_NOT_SET"}),
    caseName);

} // namespace
