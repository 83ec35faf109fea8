// A set of live connection sockets: the tunnel connections of a forwarding client, or its
// connections to the local service.
#pragma once

#include <cstdint>

#include "foundation/jexxlock.h"
#include "platform/threadsafety.h"
#include "worker/jexxpointermap.h"
#include "worker/jexxsocket.h"

// How often CloseAll asks the sockets still in the set to close.
inline constexpr uint32_t kCloseAllPollMillis = 10;

// The container does not own its sockets while they run: each deletes itself when its thread
// ends, after its on-close removed it from the set. Sockets still in the set when the container
// is destroyed are deleted with it (only sockets that never ran can be left then). Any thread.
class CJexXClientSocketContainer {
 public:
  CJexXClientSocketContainer() = default;
  virtual ~CJexXClientSocketContainer();
  CJexXClientSocketContainer(const CJexXClientSocketContainer &) = delete;
  CJexXClientSocketContainer &operator=(const CJexXClientSocketContainer &) = delete;

  // Adds the socket. False while a CloseAll runs, or when memory runs out.
  [[nodiscard]] bool Add(CJexXSocket *socket);
  // Takes the socket out of the set; with deleteSocket it is deleted too.
  void Remove(CJexXSocket *socket, bool deleteSocket);
  // Refuses new sockets, asks every socket in the set to stop, and returns once the set is
  // empty (every socket's on-close removed it). Not from a socket's own thread.
  void CloseAll();
  // The sockets that have no partner, each partner read under its socket's partner lock.
  int32_t GetUnpairedCount();
  int32_t GetCount();

 private:
  // Stops every socket in the set.
  void StopEach() REQUIRES(m_Lock);

  CJexXIntLock m_Closing;  // above 0 while a CloseAll runs
  CJexXLock m_Lock;
  CJexXObjectPointerObjectPointerMap<CJexXSocket *, CJexXSocket> m_Sockets GUARDED_BY(m_Lock);
};
