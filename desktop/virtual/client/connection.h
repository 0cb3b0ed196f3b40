#pragma once

// The client of desktopd: one connection per process, made on first use and never made
// again once lost. Requests wait for their reply; events go to the sink in the order
// desktopd sent them.

#include "wire.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vdesk {

// desktopd's answer to a request.
struct Reply {
  bool ok = false;     // `ok`; otherwise `error`, the request was refused
  wire::Fields fields; // the fields after the first: the reply, or the refusal's message
};

class Connection {
public:
  // Receives the fields after `event` of each event, on the reading thread.
  using EventSink = std::function<void(wire::Fields)>;

  explicit Connection(EventSink sink) : sink_(std::move(sink)) {}

  // desktopd's reply to the request; none when desktopd is unreachable or the connection
  // is lost before the reply came.
  std::optional<Reply> request(const wire::Fields& fields);

  // The fields of an `ok` reply; none when refused, unreachable or lost.
  std::optional<wire::Fields> ask(const wire::Fields& fields);

private:
  enum class State { unconnected, connected, lost };

  // Under mutex_: connects and starts the reading thread, or gives up for good.
  void connect();
  // Reads lines until the connection ends or breaks the protocol.
  void readLines();
  // False when the line breaks the protocol.
  bool take(const std::string& line);
  // Ends the connection and wakes a waiting request.
  void loseConnection();

  EventSink sink_;
  std::mutex turn_; // one request at a time, so replies pair with requests in order
  std::mutex mutex_;
  std::condition_variable replied_;
  State state_ = State::unconnected;
  int fd_ = -1;
  bool awaiting_ = false;
  std::optional<Reply> reply_;
};

// The process's connection, whose events run on the main loop.
Connection& desktopConnection();

} // namespace vdesk
