#pragma once

// One connection to desktopd for the whole run, as desktopctl's protocol allows any client: a
// press or a new layout then costs a round trip, not a process start.

#include "wire.h"

#include <string>

class DesktopConnection {
public:
  DesktopConnection();
  ~DesktopConnection();
  DesktopConnection(const DesktopConnection&) = delete;
  DesktopConnection& operator=(const DesktopConnection&) = delete;

  // Sends the request and returns the fields of its `ok` reply; throws on anything else.
  wire::Fields ask(const wire::Fields& request);

private:
  std::string readLine();

  int fd_ = -1;
  wire::LineSplitter input_;
};
