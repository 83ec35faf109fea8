// A host-name lookup that its caller can wait for with a limit of its own: getaddrinfo runs on
// a lookup thread of this unit, and the caller waits in poll() on a descriptor.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct HostLookupRequest;

// At most this many lookup threads run at once in a process; further lookups wait in order for
// one of them. It bounds the threads that lookups of a resolver that never answers can hold.
inline constexpr int kLookupThreadLimit = 32;
// A lookup thread that has had no lookup for this long ends.
inline constexpr uint32_t kLookupThreadIdleMillis = 10000;

// One lookup. Start hands it to a lookup thread; GetFd turns readable once it has finished; Take
// gives its answer. A lookup still under way when the object goes is left to its thread, which
// finishes it and frees its state then (one that no thread has begun yet is dropped unasked):
// neither the destructor nor anything else ever waits for the resolver. Lookup threads are made
// with every signal blocked and never unblock one, so a process's stop signals stay with the
// thread that reads them. One thread uses an object.
class HostLookup {
 public:
  HostLookup() = default;
  ~HostLookup();
  HostLookup(const HostLookup &) = delete;
  HostLookup &operator=(const HostLookup &) = delete;

  // Begins the lookup of host for the address family (AF_INET or AF_INET6), as getaddrinfo with
  // stream sockets. Once only. False with the reason when it cannot begin (no descriptor, or no
  // lookup thread runs and none can be made: "pthread_create: <reason>").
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
