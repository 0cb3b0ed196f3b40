#pragma once

// desktopd's connections: one thread polls the listening socket, the signals that end it and
// every client, reading requests and writing replies and events without ever blocking.

#include "socket.h"
#include "wire.h"
#include "world.h"

#include <cstddef>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>

namespace desktopd {

// Replies gathered for a client before they go to its socket together. While this much
// output waits for a client, its next request waits too.
inline constexpr std::size_t replyBatchBytes = 64 * 1024;

// Output that may wait for a client: room for a batch, the longest reply, and about as much
// again of events. A client that falls further behind is disconnected.
inline constexpr std::size_t maxPendingBytes = 2 * wire::maxLineBytes + replyBatchBytes;

// What the next poll watches on a client's socket, and whether the client has requests read and
// not yet served that its waiting output leaves room for: nothing on its socket would announce
// those, so poll must not wait for them.
struct ClientWatch {
  short events = 0;
  bool servableAtOnce = false;
};

inline ClientWatch watchFor(bool linesWaiting, bool inputEnded, std::size_t pendingBytes) {
  ClientWatch watch;
  // A client's next requests are read only once those already read are served.
  if (!inputEnded && !linesWaiting) {
    watch.events |= POLLIN;
  }
  if (pendingBytes > 0) {
    watch.events |= POLLOUT;
  }
  watch.servableAtOnce = linesWaiting && pendingBytes < replyBatchBytes;
  return watch;
}

// Hands a client's socket what it takes of bytes, as vdesk::sendSome: the count taken, or -1
// with errno set. A seam, so that a test can play a client whose socket fills and empties at
// the moments it chooses.
using SendSome = ssize_t (*)(int fd, std::string_view bytes);

class Server {
public:
  // listener: the listening socket at socketPath; signals: a descriptor that turns readable
  // once an ending signal arrived.
  Server(int listener, std::string socketPath, int signals, SendSome sendSome = vdesk::sendSome);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until an ending signal arrives or a client asks desktopd to end; then removes the
  // socket, hands each client what it can take at once, and closes every connection.
  void run();

private:
  struct Client {
    int fd = -1;
    Requester requester;
    wire::LineSplitter input;
    bool linesWaiting = false; // input may hold whole requests not yet served
    bool inputEnded = false;   // the client's input ended or can no longer be trusted
    std::string output;        // bytes the socket has not taken yet, from outputStart on
    std::size_t outputStart = 0;
    bool dropped = false; // to be closed: gone, failed, or too far behind
    std::size_t pendingBytes() const { return output.size() - outputStart; }
  };

  void acceptClients();
  void readFrom(Client& client);
  void serveWaitingRequests();
  void serveRequests(Client& client);
  void deliver(const std::vector<Message>& messages);
  void queue(Client& client, std::string_view line);
  void flush(Client& client);
  // Hands every client what its socket takes now; the rest waits for poll to report room.
  void flushAll();
  void closeFinishedClients();
  void end();

  int listener_;
  std::string socketPath_;
  // The socket file as it was when serving began: another desktopd's socket that has since
  // taken its path is left alone at the end.
  struct stat socketFile_ = {};
  int signals_;
  SendSome sendSome_;
  World world_;
  std::map<ConnectionId, Client> clients_;
  ConnectionId nextConnection_ = 1;
  bool acceptPaused_ = false;
  bool ending_ = false;
};

} // namespace desktopd
