// TCP keep-alive of a connected socket: a connection that carries nothing for a while sends
// probes, and one whose peer answers none of them fails (ETIMEDOUT), so that a peer that vanished
// without a FIN or a reset (a crashed host, a NAT that forgot the connection) is found. A live
// peer's system answers the probes; its program sees nothing of them.
#pragma once

#include <string>

namespace platform {

// The figures, in seconds: the first probe after `idleSeconds` without traffic, then one every
// `intervalSeconds`; after `probes` unanswered ones the connection fails. A vanished peer is found
// idleSeconds + intervalSeconds * probes after the connection's last traffic.
struct TcpKeepAlive {
  int idleSeconds;
  int intervalSeconds;
  int probes;
};

// Turns keep-alive on for the TCP socket with the figures. False with the system's text. Any
// thread that holds the descriptor in use.
[[nodiscard]] bool SetTcpKeepAlive(int fd, const TcpKeepAlive &figures, std::string *error);

}  // namespace platform
