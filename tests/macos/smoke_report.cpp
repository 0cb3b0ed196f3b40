// Starts the smoke suite's report: the file named by its one argument, emptied, then the
// table's header and the Mac it runs on, as the system's own tools name it. CTest runs it
// before the smoke tests, which add rows.

#include "report.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// What a command of the system printed, without its line feed; empty when it printed nothing.
std::string printed(const char* command) {
  std::string text;
  if (FILE* pipe = popen(command, "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      text += buffer;
    }
    pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: smoke_report FILE\n";
    return 2;
  }
  const std::string version = printed("/usr/bin/sw_vers -productVersion") + " (" +
                              printed("/usr/bin/sw_vers -buildVersion") + ")";
  // sysctl.proc_translated is 1 in a process that Rosetta translates, absent on Intel.
  const bool rosetta = printed("/usr/sbin/sysctl -in sysctl.proc_translated") == "1";
  const std::string processor = printed("/usr/sbin/sysctl -n machdep.cpu.brand_string") + ", " +
                                printed("/usr/bin/uname -m") + (rosetta ? " under Rosetta" : "");
  std::ofstream file(argv[1], std::ios::trunc);
  file << smoke::reportHeader() << smoke::reportRow("macOS", version)
       << smoke::reportRow("processor", processor);
  file.close();
  return file ? 0 : 1;
}
