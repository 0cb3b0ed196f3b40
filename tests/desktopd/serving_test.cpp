// What desktopd's poll waits for on a client's socket, and when it must not wait at all: a
// client whose requests were read but not yet served is served as soon as its waiting output
// leaves room, since nothing on its socket would wake desktopd for them.

#include "server.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using desktopd::replyBatchBytes;

struct State {
  std::string name;
  bool linesWaiting;
  bool inputEnded;
  std::size_t pendingBytes;
  short events;
  bool servableAtOnce;
};

void PrintTo(const State& state, std::ostream* stream) {
  *stream << state.name;
}

class ClientWatch : public testing::TestWithParam<State> {};

TEST_P(ClientWatch, WaitsOnlyForWhatTheSocketWillAnnounce) {
  const State& state = GetParam();
  desktopd::ClientWatch watch =
      desktopd::watchFor(state.linesWaiting, state.inputEnded, state.pendingBytes);
  EXPECT_EQ(watch.events, state.events);
  EXPECT_EQ(watch.servableAtOnce, state.servableAtOnce);
}

INSTANTIATE_TEST_SUITE_P(
    States, ClientWatch,
    testing::Values(State{"NothingWaiting", false, false, 0, POLLIN, false},
                    State{"OutputWaiting", false, false, 10, POLLIN | POLLOUT, false},
                    // A reply larger than a batch held its client's next requests back; the socket
                    // has since taken all of it.
                    State{"RequestsHeldBackAndTheLargeReplyGone", true, false, 0, 0, true},
                    State{"RequestsHeldBackAndLessThanABatchWaiting", true, false,
                          replyBatchBytes - 1, POLLOUT, true},
                    State{"RequestsHeldBackByABatchWaiting", true, false, replyBatchBytes, POLLOUT,
                          false},
                    State{"InputEndedWithRequestsHeldBack", true, true, 0, 0, true},
                    State{"InputEndedWithOutputWaiting", false, true, 10, POLLOUT, false},
                    State{"InputEndedAndNothingWaiting", false, true, 0, 0, false}),
    [](const testing::TestParamInfo<State>& info) { return info.param.name; });

} // namespace
