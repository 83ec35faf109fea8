// The mapping server: a listening port whose every connection is relayed, byte for byte, to one
// fixed destination; and the worker's manager of its mappings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"
#include "foundation/jexxlogthrottle.h"
#include "platform/threadsafety.h"
#include "worker/jexxclientsocket.h"
#include "worker/jexxserversocket.h"
#include "worker/jexxthreadcount.h"

// One mapping. Each accepted connection A gets an outgoing connection D to the destination; the
// two are partners served by A's connection thread. Whichever side ends, both end: an end of
// stream is passed on as a half close and the pair closes in order once both directions are
// done; a failure, a stop or the idle time-out of A resets both, and so does a half-closed pair
// whose open direction moves no byte for the idle time-out (kHalfClosedLimitMillis without
// one). A receiver that does not read holds its sender back for as long as the pair lasts. Both
// sides of a TCP pair use keep-alive (kRelayKeepAlive), so that a peer that vanished frees its
// pair's place. A datagram mapping serves every client address as a connection of its own and sends the
// destination's replies back to it; without an idle time-out a client's relay ends after
// kDatagramClientLimitMillis without a datagram either way. The datagram thread serves every
// client, so each client's D connects on a thread of its own (the datagrams that come
// meanwhile wait for it), and an ending relay lets its D go without waiting for that thread.
// A destination that cannot be reached is logged with the reason, one line per
// kLogThrottleMillis at most (the lines left out are counted).
class CJexXBrannock {
 public:
  // maxConnections above GetMaxThreadCount() / 2, and -1 (no limit asked), become that half;
  // 0 and other values stay as passed. destination is "host:port" ("[v6]:port" for IPv6).
  CJexXBrannock(int32_t transport, int32_t family, int32_t listenPort, const std::string &destination,
                int32_t destinationTransport, int32_t destinationFamily, int32_t maxConnections);
  // Stop.
  virtual ~CJexXBrannock();
  CJexXBrannock(const CJexXBrannock &) = delete;
  CJexXBrannock &operator=(const CJexXBrannock &) = delete;

  // Listens and serves; true at once when it already runs. False with the server socket's text.
  [[nodiscard]] bool Start(std::string *error);
  bool IsRunning();
  // Ends every pair and the listener and waits until their threads have run their last
  // callbacks; writes the count of failure lines left out.
  void Stop();

  int32_t GetMaxConnections() const { return m_MaxConnections; }
  // The keep-alive of the pairs (kRelayKeepAlive; tests shorten it). Before Start.
  void SetKeepAlive(const platform::TcpKeepAlive &figures) { m_KeepAlive = figures; }
  // The server socket (its idle time-out applies to accepted connections; its table counts them).
  CJexXServerSocket &GetServer() { return m_Server; }

 private:
  static void OnServerConnect(void *context, CJexXSocket *accepted);
  static void OnServerData(void *context, CJexXSocket *accepted, const char *bytes, int32_t count);
  static void OnServerClose(void *context, CJexXSocket *accepted);
  static void OnDestinationData(void *context, CJexXSocket *destination, const char *bytes, int32_t count);
  static void OnDestinationClose(void *context, CJexXSocket *destination);
  // Starts the destination of a client of a datagram mapping; false when it cannot start.
  bool StartDatagramRelay(CJexXSocket *accepted, CJexXClientSocket *destination);
  // A connect to the destination failed for the reason.
  void LogUnreachable(const std::string &reason);

  const int32_t m_MaxConnections;
  const int32_t m_ListenPort;
  const int32_t m_Transport;
  const int32_t m_Family;
  const std::string m_Destination;
  const int32_t m_DestinationTransport;
  const int32_t m_DestinationFamily;
  platform::TcpKeepAlive m_KeepAlive = kRelayKeepAlive;
  CJexXServerSocket m_Server;
  // Destinations whose on-close has not run yet.
  CJexXThreadCount m_Destinations;
  CJexXLock m_LogLock;
  CJexXLogThrottle m_UnreachableLog GUARDED_BY(m_LogLock);
};

// The worker's mappings (it adds at most one). Owns them. Any thread; the list is behind m_Lock.
class CJexXBrannockManager {
 public:
  CJexXBrannockManager() = default;
  // Deletes every mapping, which stops it.
  virtual ~CJexXBrannockManager();
  CJexXBrannockManager(const CJexXBrannockManager &) = delete;
  CJexXBrannockManager &operator=(const CJexXBrannockManager &) = delete;

  // Appends a stopped mapping whose accepted connections end after idleTimeoutMillis without
  // traffic (0 = never). False with "Memory not enough." when it cannot be made.
  [[nodiscard]] bool Add(int32_t transport, int32_t family, int32_t listenPort, uint32_t idleTimeoutMillis,
           const std::string &destination, int32_t destinationTransport, int32_t destinationFamily,
           int32_t maxConnections, std::string *error);
  // Starts every mapping in order. Not tolerant: the first failure stops all and returns false
  // with its text. Tolerant: the failures' texts joined by CR LF; false only when there is a
  // mapping and every one failed (an empty manager starts successfully).
  [[nodiscard]] bool StartAll(bool tolerant, std::string *error);
  void StopAll();
  int32_t GetCount();
  // The connections accepted and not yet finished, over all mappings.
  int32_t GetClientsCount();

 private:
  CJexXLock m_Lock;
  std::vector<std::unique_ptr<CJexXBrannock>> m_Mappings GUARDED_BY(m_Lock);
};
