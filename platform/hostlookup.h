// A host-name lookup that its caller can wait for with a limit of its own: getaddrinfo runs on
// the C library's lookup threads, and the caller waits in poll() on a descriptor.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace platform {

struct HostLookupRequest;

// One lookup. Start hands it to the C library; GetFd turns readable once it has finished; Take
// gives its answer. A lookup still under way when the object goes is left to the C library,
// which finishes it and frees its state then: neither the destructor nor anything else ever
// waits for the resolver. (Should the C library fail to start the thread that reports the end,
// the descriptor never turns readable and that lookup's state is not freed.) One thread uses
// an object.
class HostLookup {
 public:
  HostLookup() = default;
  ~HostLookup();
  HostLookup(const HostLookup &) = delete;
  HostLookup &operator=(const HostLookup &) = delete;

  // Begins the lookup of host for the address family (AF_INET or AF_INET6), as getaddrinfo with
  // stream sockets. Once only. False with the reason when it cannot begin.
  [[nodiscard]] bool Start(const std::string &host, int family, std::string *error);
  // Readable (POLLIN) once the lookup has finished; -1 before Start.
  int GetFd() const;
  // True once the lookup has finished.
  bool IsDone() const;
  // After the end: the addresses in the resolver's order, or false with
  // "getaddrinfo(<host>): <the resolver's reason>". False with "getaddrinfo(<host>): lookup
  // under way" before the end.
  [[nodiscard]] bool Take(std::vector<sockaddr_storage> *addresses, std::string *error);

 private:
  HostLookupRequest *m_Request = nullptr;
};

}  // namespace platform
