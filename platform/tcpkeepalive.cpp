/*
 * Applies the four socket options in table order, stopping at the first that fails and naming it
 * in *error.
 */
#include "platform/tcpkeepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/errortext.h"

namespace platform {

bool SetTcpKeepAlive(int fd, const TcpKeepAlive &figures, std::string *error) {
  const struct {
    int level;
    int name;
    int value;
    const char *context;
  } options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1, "setsockopt(SO_KEEPALIVE)"},
      {IPPROTO_TCP, TCP_KEEPIDLE, figures.idleSeconds, "setsockopt(TCP_KEEPIDLE)"},
      {IPPROTO_TCP, TCP_KEEPINTVL, figures.intervalSeconds, "setsockopt(TCP_KEEPINTVL)"},
      {IPPROTO_TCP, TCP_KEEPCNT, figures.probes, "setsockopt(TCP_KEEPCNT)"},
  };
  for (const auto &option : options) {
    // option.value is an int, the size these options take.
    if (setsockopt(fd, option.level, option.name, &option.value, sizeof option.value) != 0) {
      SetError(error, ErrnoText(option.context, errno));
      return false;
    }
  }
  return true;
}

}  // namespace platform
