// Two network namespaces of a test's own, joined by a veth pair, for tests that need a peer to
// vanish from the network the way a crashed host does: without a FIN or a reset. Nothing of them
// reaches the machine's own namespace, and both go when the object and their last sockets do.
// Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN) and `ip` (iproute2).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace netnstest {

// The addresses of the two ends of the pair; nothing else answers them.
inline constexpr const char *kNearAddress = "10.199.7.1";
inline constexpr const char *kFarAddress = "10.199.7.2";

// The calling thread moves into the near namespace (loopback up, kNearAddress on its end of the
// pair) for the object's life: the sockets and threads it makes meanwhile are there. The far
// namespace (loopback up, kFarAddress) is reached through InFar. Make and destroy the object on
// one thread, before that thread starts the threads that are to be in the near namespace.
class LinkedNamespaces {
 public:
  LinkedNamespaces();
  // The calling thread back in the namespace it came from.
  ~LinkedNamespaces();
  LinkedNamespaces(const LinkedNamespaces &) = delete;
  LinkedNamespaces &operator=(const LinkedNamespaces &) = delete;

  // False, with the reason in Error(), when the namespaces or the link could not be made.
  bool IsReady() const { return m_Error.empty(); }
  const std::string &Error() const { return m_Error; }

  // Runs work on a thread of the far namespace and waits for it: the sockets it makes stay there.
  void InFar(const std::function<void()> &work);
  // The far end stops answering: its side of the link goes down, so that whatever is sent to it
  // is lost without a reply. False with the reason in Error().
  bool CutFar();

 private:
  // Runs `ip` with the arguments in the calling thread's namespace; false with its output noted.
  bool Ip(const std::vector<std::string> &args);

  std::string m_Error;
  int m_Original = -1;  // the calling thread's namespace before
  int m_Far = -1;
  bool m_Moved = false;
};

// A TCP connection from the calling thread's namespace to address:port (a receive and send time-out
// of timeoutMillis), or -1.
int ConnectTcp(const char *address, int port, int timeoutMillis);
// A TCP listener on address in the calling thread's namespace and its port in *port, or -1.
int ListenTcp(const char *address, int *port);

}  // namespace netnstest
