#pragma once

// A client of desktopd that speaks the wire protocol directly, as a program's backend does:
// it sends requests, reads replies and events, and can misbehave on purpose.

#include "harness.h"
#include "wire.h"

#include <optional>
#include <string>
#include <string_view>

class RawClient {
public:
  // Connects to the desktopd at socketPath (through VIRTUAL_DESKTOP, as every client finds
  // it); connected() tells whether that worked.
  explicit RawClient(const std::string& socketPath);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends bytes as they are; false when the connection would not take them all.
  bool sendBytes(std::string_view bytes);
  bool send(const wire::Fields& request) { return sendBytes(wire::encodeLine(request)); }

  // The next line's fields; none when none came in time, the connection ended, or the line
  // is malformed.
  std::optional<wire::Fields> readLine(harness::Duration timeout = harness::deadline);
  // Sends a request and reads the next line.
  std::optional<wire::Fields> ask(const wire::Fields& request);

  // True when nothing arrives for the whole period.
  bool quietFor(harness::Duration period = harness::quietPeriod);
  // True when desktopd has closed the connection, whatever is still unread.
  bool hungUp() const;
  // Reads and drops everything until the connection ends; the number of whole lines read,
  // or none when it did not end in time.
  std::optional<std::size_t> drainToEnd(harness::Duration timeout = harness::deadline);

private:
  // Waits for bytes and appends them to input_; false on timeout or the end of the stream.
  bool receive(harness::Duration timeout);

  int fd_ = -1;
  wire::LineSplitter input_;
  bool ended_ = false;
};
