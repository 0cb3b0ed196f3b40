#include "server.h"

#include "socket.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace desktopd {

Server::Server(int listener, std::string socketPath, int signals, SendSome sendSome)
    : listener_(listener), socketPath_(std::move(socketPath)), signals_(signals),
      sendSome_(sendSome) {
  stat(socketPath_.c_str(), &socketFile_);
}

Server::~Server() {
  for (auto& [id, client] : clients_) {
    ::close(client.fd);
  }
  if (listener_ >= 0) {
    ::close(listener_);
  }
  ::close(signals_);
}

void Server::run() {
  std::vector<pollfd> fds;
  std::vector<ConnectionId> polled;
  while (!ending_) {
    // Connections that ended go first, so that a request read together with another
    // client's hang-up sees that client's registrations gone.
    closeFinishedClients();
    serveWaitingRequests();
    if (ending_) {
      break;
    }
    flushAll();
    closeFinishedClients();
    fds.assign({{signals_, POLLIN, 0}, {acceptPaused_ ? -1 : listener_, POLLIN, 0}});
    polled.clear();
    // A client whose socket took its replies since it was last served has requests that can
    // be served now: poll without waiting, so they are not left for some other wake-up.
    bool servable = false;
    for (auto& [id, client] : clients_) {
      ClientWatch watch = watchFor(client.linesWaiting, client.inputEnded, client.pendingBytes());
      servable = servable || watch.servableAtOnce;
      fds.push_back({client.fd, watch.events, 0});
      polled.push_back(id);
    }
    if (poll(fds.data(), fds.size(), servable ? 0 : -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[0].revents != 0) {
      break;
    }
    if (fds[1].revents != 0) {
      acceptClients();
    }
    for (std::size_t index = 0; index < polled.size(); ++index) {
      Client& client = clients_.at(polled[index]);
      short revents = fds[index + 2].revents;
      if ((revents & POLLOUT) != 0) {
        flush(client);
      }
      if ((revents & POLLIN) != 0) {
        readFrom(client);
      } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        client.dropped = true;
      }
    }
  }
  end();
}

void Server::acceptClients() {
  for (;;) {
    int fd = vdesk::acceptConnection(listener_);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      // Out of descriptors or memory: listen again once a client has gone.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPaused_ = true;
      }
      return;
    }
    if (!vdesk::peerIsOwnUser(fd)) {
      ::close(fd);
      continue;
    }
    ConnectionId id = nextConnection_++;
    Client& client = clients_[id];
    client.fd = fd;
    client.requester = {id, vdesk::peerProcess(fd)};
  }
}

void Server::readFrom(Client& client) {
  char buffer[65536];
  ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
  if (got > 0) {
    client.input.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    client.linesWaiting = true;
  } else if (got == 0) {
    client.inputEnded = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    client.dropped = true;
  }
}

void Server::serveWaitingRequests() {
  for (auto& [id, client] : clients_) {
    serveRequests(client);
    if (ending_) {
      return;
    }
  }
}

// Serves a client's requests in order. Replies are gathered and handed to the socket a batch
// at a time; once the socket takes no more, the client's next requests wait, so a client
// that does not read is not served further.
void Server::serveRequests(Client& client) {
  while (client.linesWaiting && !client.dropped) {
    if (client.pendingBytes() >= replyBatchBytes) {
      flush(client);
      if (client.pendingBytes() >= replyBatchBytes) {
        return;
      }
    }
    std::optional<std::string> line = client.input.next();
    if (client.input.overflowed()) {
      // The rest of the stream cannot be split into lines reliably: answer and hang up.
      queue(client, wire::encodeLine({"error", "line too long"}));
      client.inputEnded = true;
      client.linesWaiting = false;
      return;
    }
    if (!line) {
      client.linesWaiting = false;
      return;
    }
    std::optional<wire::Fields> request = wire::decodeLine(*line);
    if (!request) {
      queue(client, wire::encodeLine({"error", "malformed line"}));
      continue;
    }
    deliver(world_.handle(client.requester, *request));
    if (world_.shutdownRequested()) {
      ending_ = true;
      return;
    }
  }
}

void Server::deliver(const std::vector<Message>& messages) {
  for (const Message& message : messages) {
    auto found = clients_.find(message.to);
    if (found != clients_.end() && !found->second.dropped) {
      queue(found->second, message.line);
    }
  }
}

void Server::queue(Client& client, std::string_view line) {
  if (client.pendingBytes() + line.size() > maxPendingBytes) {
    client.dropped = true;
    return;
  }
  client.output.append(line);
}

void Server::flushAll() {
  for (auto& [id, client] : clients_) {
    if (!client.dropped) {
      flush(client);
    }
  }
}

void Server::flush(Client& client) {
  while (client.pendingBytes() > 0) {
    ssize_t sent = sendSome_(client.fd, std::string_view(client.output).substr(client.outputStart));
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        client.dropped = true;
      }
      break;
    }
    client.outputStart += static_cast<std::size_t>(sent);
  }
  if (client.pendingBytes() == 0) {
    client.output.clear();
    client.outputStart = 0;
  } else if (client.outputStart > client.output.size() / 2) {
    client.output.erase(0, client.outputStart);
    client.outputStart = 0;
  }
}

void Server::closeFinishedClients() {
  for (auto entry = clients_.begin(); entry != clients_.end();) {
    Client& client = entry->second;
    bool finished = client.inputEnded && !client.linesWaiting && client.pendingBytes() == 0;
    if (client.dropped || finished) {
      world_.endConnection(entry->first);
      ::close(client.fd);
      entry = clients_.erase(entry);
      acceptPaused_ = false;
    } else {
      ++entry;
    }
  }
}

void Server::end() {
  // The socket goes first, so that whoever reads the reply to shutdown finds it gone.
  ::close(listener_);
  listener_ = -1;
  struct stat current = {};
  if (stat(socketPath_.c_str(), &current) == 0 && current.st_dev == socketFile_.st_dev &&
      current.st_ino == socketFile_.st_ino) {
    unlink(socketPath_.c_str());
  }
  flushAll();
}

} // namespace desktopd
