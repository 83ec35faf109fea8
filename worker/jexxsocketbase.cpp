/*
 * Wraps one POSIX socket descriptor that several threads may use at once. Create, Listen, Connect
 * and AdoptHandle install a non-blocking handle under m_HandleLock, and operations hold it through
 * HandleUse while they work. AcquireHandle counts the users of the current handle, and
 * ReleaseHandle closes a closed or replaced handle only once its last user lets go. Every blocking
 * step is a poll in WaitHandle that also watches the object's wake event and an optional linked
 * wake descriptor, so Close, or a wake on a linked socket, ends the wait with kWoken. Send and
 * receive loops time out relative to their last progress and recheck an optional stop cell, while
 * peer and local addresses after Connect are read lazily by the first getter.
 */
#include "worker/jexxsocketbase.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/jexxlocale.h"
#include "foundation/jexxsystem.h"
#include "platform/errortext.h"
#include "platform/hostlookup.h"

namespace {

constexpr int32_t kMaxPort = 65535;

// Converts a socket address to numeric text and its host-order port. Any family other than IPv4 or
// IPv6 yields empty text and port 0, which ResolveHost treats as unusable.
std::string AddressText(const sockaddr_storage &address, int32_t *port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    *port = ntohs(v6.sin6_port);
  } else if (address.ss_family == AF_INET) {
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    *port = ntohs(v4.sin_port);
  } else {
    *port = 0;
  }
  return text;
}

// A numeric address and port of the family as a socket address; false for text that is no
// numeric address of the family or a port outside 0..65535.
bool MakeAddress(int32_t family, const std::string &address, int32_t port, sockaddr_storage *out,
                 socklen_t *length) {
  // Zeroing first keeps unused fields such as sin6_flowinfo and sin6_scope_id at zero even when
  // the function returns false.
  std::memset(out, 0, sizeof *out);
  if (port < 0 || port > kMaxPort) return false;
  if (family == kFamilyIPv6) {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *v6;
    // An empty address means the wildcard, so Listen binds to every interface of the family.
    return address.empty() ? (v6->sin6_addr = in6addr_any, true)
                           : inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1;
  }
  auto *v4 = reinterpret_cast<sockaddr_in *>(out);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  *length = sizeof *v4;
  if (address.empty()) {
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1;
}

using platform::SetError;

std::string Endpoint(const std::string &address, int32_t port) {
  return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Unsigned subtraction wraps modulo 2^32, so the result stays correct when the tick counter rolls
// over between the two readings.
uint32_t Elapsed(uint32_t since) { return GetTicks() - since; }

// The poll time-out for a limit of which `elapsed` has passed, cut to kStopCellPollMillis when a
// stop cell must be looked at that no wake event covers.
int RemainingWait(uint32_t limit, uint32_t elapsed, bool pollStopCell) {
  return RemainingWaitMillis(limit, elapsed, pollStopCell ? kStopCellPollMillis : 0);
}

}  // namespace

CJexXSocketBase::CJexXSocketBase() = default;

CJexXSocketBase::~CJexXSocketBase() { Close(true); }

bool CJexXSocketBase::IsIPv6Supported() {
  // The probe runs once per process under the static-local initialisation guarantee, and every
  // later call returns the cached answer.
  static const bool supported = [] {
    const int probe = CreateSocketHandle(kTransportTcp, kFamilyIPv6);
    if (probe < 0) return false;
    close(probe);
    return true;
  }();
  return supported;
}

// Links this socket to another one's wake descriptor, so a wake on `other` also ends this object's
// waits; passing nullptr stores -1 and removes the link.
void CJexXSocketBase::StopWith(CJexXSocketBase *other) {
  m_LinkedWakeFd.store(other != nullptr ? other->GetWakeFd() : -1);
}

int CJexXSocketBase::CreateSocketHandle(int32_t transport, int32_t family) {
  const int af = family == kFamilyIPv6 ? AF_INET6 : AF_INET;
  const int type = transport == kTransportUdp ? SOCK_DGRAM : SOCK_STREAM;
  const int protocol = transport == kTransportTcp ? IPPROTO_TCP : transport == kTransportUdp ? IPPROTO_UDP : IPPROTO_RAW;
  // Every handle is created non-blocking and close-on-exec, which is why all waiting is done with
  // poll rather than inside the system calls.
  return socket(af, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

bool CJexXSocketBase::SetSocketOptions(int32_t transport, int handle, std::string *error) {
  // Only TCP gets TCP_NODELAY, which turns off Nagle batching so small writes leave at once.
  if (transport != kTransportTcp) return true;
  const int on = 1;
  if (setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    SetError(error, platform::ErrnoText("setsockopt(TCP_NODELAY)", errno));
    return false;
  }
  return true;
}

bool CJexXSocketBase::CloseSocket(int handle, bool abortive) {
  if (handle < 0) return true;
  if (abortive) {
    // A linger of zero seconds makes close reset the connection and discard unsent data instead of
    // doing a graceful FIN exchange.
    const linger reset{1, 0};
    setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  // On Linux the descriptor is released even when close reports an error, so it is never retried.
  close(handle);
  return true;
}

bool CJexXSocketBase::IsFatalError(int error) {
  // These four errors are transient: the loops that call this wait and retry instead of giving up.
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ENOBUFS;
}

bool CJexXSocketBase::RecvOnce(int handle, char *buffer, int32_t size, bool peek, int32_t *count) {
  *count = 0;
  if (handle < 0) return false;
  // MSG_DONTWAIT keeps the call non-blocking even on a handle that WaitInAccept switched to
  // blocking mode.
  const ssize_t n = recv(handle, buffer, static_cast<size_t>(size), MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
  if (n > 0) {
    *count = static_cast<int32_t>(n);
    return true;
  }
  // A return of zero means the peer finished sending, which callers treat like a fatal error. An
  // empty transient read returns true with count 0, so callers can tell "wait more" from
  // "connection over".
  if (n == 0) return false;
  return !IsFatalError(errno);
}

bool CJexXSocketBase::ResolveHost(int32_t family, const std::string &host, uint32_t limitMillis,
                                  CJexXSocketBase *waiter, std::string *address, std::string *error) {
  if (family == kFamilyIPv6 && !IsIPv6Supported()) {
    SetError(error, GetLanguageText("CJexXSocket->The platform doesn't support IPV6."));
    return false;
  }
  // The lookup runs in the background and exposes a descriptor that becomes readable when it
  // finishes, so the loop below polls that descriptor.
  platform::HostLookup lookup;
  if (!lookup.Start(host, family == kFamilyIPv6 ? AF_INET6 : AF_INET, error)) return false;
  const uint32_t start = GetTicks();
  while (!lookup.IsDone()) {
    const uint32_t elapsed = Elapsed(start);
    if (elapsed >= limitMillis) {
      SetError(error, "getaddrinfo(" + host + "): no answer within " + std::to_string(limitMillis) + " ms");
      return false;
    }
    // The remaining time is capped at INT32_MAX because poll takes a signed int; a larger limit
    // would otherwise turn negative and wait forever.
    const int wait = static_cast<int>(std::min<uint32_t>(limitMillis - elapsed, 0x7FFFFFFF));
    if (waiter != nullptr) {
      // With a waiter, its wake event or linked descriptor can cancel the lookup, which is
      // reported as ECANCELED.
      if (waiter->WaitHandle(lookup.GetFd(), POLLIN, wait) == JexXWaitResult::kWoken) {
        SetError(error, platform::ErrnoText("getaddrinfo(" + host + ")", ECANCELED));
        return false;
      }
    } else {
      pollfd entry{lookup.GetFd(), POLLIN, 0};
      (void)poll(&entry, 1, wait);
    }
  }
  std::vector<sockaddr_storage> found;
  if (!lookup.Take(&found, error)) return false;
  for (const sockaddr_storage &storage : found) {
    int32_t port = 0;
    const std::string text = AddressText(storage, &port);
    // Wildcard results are skipped; the first concrete address in the order returned wins.
    if (!text.empty() && text != "::" && text != "0.0.0.0") {
      *address = text;
      return true;
    }
  }
  SetError(error, FormatLanguageText("CJexXSocket->Can't resolve ip address from host %s.", host));
  return false;
}

// A zero-timeout poll reports whether this socket's wake event or the linked one is currently
// signalled, without blocking.
bool CJexXSocketBase::IsWaitInterrupted() {
  const int linked = m_LinkedWakeFd.load();
  pollfd entries[2] = {{m_Wake.GetFd(), POLLIN, 0}, {linked, POLLIN, 0}};
  return poll(entries, linked >= 0 ? 2 : 1, 0) > 0;
}

// Caller must hold m_HandleLock. A previous handle still borrowed by users is queued with its user
// count and closed abortively by the last ReleaseHandle; otherwise it is closed here.
void CJexXSocketBase::ReplaceHandleLocked(int handle, bool datagram) {
  const int previous = m_Handle;
  if (previous >= 0) {
    if (m_HandleUsers > 0)
      m_PendingCloses.push_back({previous, m_HandleUsers, true});
    else
      CloseSocket(previous, true);
  }
  m_Handle = handle;
  m_HandleUsers = 0;
  m_Datagram = datagram;
  // The close of the previous handle may have signalled the wake event; a stop keeps it signalled.
  if (m_CloseSignalled && handle >= 0 && !IsStopRequested()) {
    ClearWake();
    m_CloseSignalled = false;
  }
}

bool CJexXSocketBase::Create(int32_t transport, int32_t family, std::string *error) {
  // Any existing handle is closed first, so a failed Create leaves the object without a handle
  // rather than with the old one.
  Close(true);
  if (family == kFamilyIPv6 && !IsIPv6Supported()) {
    SetError(error, GetLanguageText("CJexXSocket->The platform doesn't support IPV6."));
    return false;
  }
  const int handle = CreateSocketHandle(transport, family);
  if (handle < 0) {
    SetError(error, GetLanguageText("CJexXSocket->Socket invalid."));
    return false;
  }
  const int on = 1;
  // Without it an IPv6 listener would also take IPv4 connections, and with them the port of a
  // separate IPv4 mapping on the same number.
  if (family == kFamilyIPv6 && setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    SetError(error, platform::ErrnoText("setsockopt(IPV6_V6ONLY)", errno));
    close(handle);
    return false;
  }
  {
    CJexXLockGuard guard(m_HandleLock);
    ReplaceHandleLocked(handle, transport == kTransportUdp);
  }
  // The options are set after the handle is installed, so on failure Close(true) is the one path
  // that releases it.
  if (!SetSocketOptions(transport, handle, error)) {
    Close(true);
    return false;
  }
  return true;
}

bool CJexXSocketBase::Listen(int32_t transport, int32_t family, int32_t port, std::string *error) {
  if (!Create(transport, family, error)) return false;
  // The HandleUse keeps the descriptor open even if another thread calls Close during bind or
  // listen.
  HandleUse use(*this);
  const int handle = use.Get();
  sockaddr_storage address;
  socklen_t length = 0;
  const std::string where = Endpoint(family == kFamilyIPv6 ? "::" : "0.0.0.0", port);
  if (handle < 0 || !MakeAddress(family, "", port, &address, &length)) {
    SetError(error, platform::ErrnoText("bind(" + where + ")", EINVAL));
    return false;
  }
  const int on = 1;
  // SO_REUSEADDR lets a restarted listener bind while old connections on the port are still in
  // TIME_WAIT.
  if (transport == kTransportTcp && setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    SetError(error, platform::ErrnoText("setsockopt(SO_REUSEADDR)", errno));
    return false;
  }
  if (bind(handle, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
    SetError(error, platform::ErrnoText("bind(" + where + ")", errno));
    return false;
  }
  // Datagram sockets are only bound; listen applies to TCP alone.
  if (transport == kTransportTcp && listen(handle, kListenBacklog) != 0) {
    SetError(error, platform::ErrnoText("listen(" + where + ")", errno));
    return false;
  }
  // Reads the bound address at once, so a request for port 0 reports the port the system picked.
  UpdateAddresses();
  return true;
}

bool CJexXSocketBase::Connect(int32_t transport, int32_t family, int32_t port, const std::string &address,
                              std::string *error) {
  if (!Create(transport, family, error)) return false;
  HandleUse use(*this);
  const int handle = use.Get();
  const std::string where = "connect(" + Endpoint(address, port) + ")";
  sockaddr_storage peer;
  socklen_t length = 0;
  if (handle < 0 || !MakeAddress(family, address, port, &peer, &length)) {
    SetError(error, platform::ErrnoText(where, EINVAL));
    return false;
  }
  // A non-blocking connect usually fails with EINPROGRESS; the handle becomes writable when the
  // attempt ends, either way.
  if (connect(handle, reinterpret_cast<const sockaddr *>(&peer), length) != 0) {
    if (errno != EINPROGRESS) {
      SetError(error, platform::ErrnoText(where, errno));
      return false;
    }
    const JexXWaitResult waited = WaitHandle(handle, POLLOUT, static_cast<int>(kConnectLimitMillis));
    if (waited != JexXWaitResult::kReady) {
      SetError(error, platform::ErrnoText(where, waited == JexXWaitResult::kWoken ? ECANCELED : ETIMEDOUT));
      return false;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    // SO_ERROR carries the real outcome of the finished connect, for example ECONNREFUSED, because
    // writability alone also signals failure.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
    if (failure != 0) {
      SetError(error, platform::ErrnoText(where, failure));
      return false;
    }
  }
  // The addresses are only marked due here, and the first address or port getter fetches them.
  UpdateAddressesWhenAsked();
  return true;
}

int CJexXSocketBase::Accept(int32_t) {
  HandleUse use(*this);
  const int handle = use.Get();
  if (handle < 0) return -1;
  // Blocks with no time limit until a connection arrives or the wake event fires; other accept
  // errors return -1 with errno set by AcceptOnce.
  for (;;) {
    const int accepted = AcceptOnce(handle);
    if (accepted >= 0 || errno != EAGAIN) return accepted;
    if (WaitHandle(handle, POLLIN, -1) == JexXWaitResult::kWoken) return -1;
  }
}

int CJexXSocketBase::AcceptOnce(int handle) {
  for (;;) {
    // The new socket inherits TCP_NODELAY from the listener (Create set it there).
    const int accepted = accept4(handle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted >= 0) return accepted;
    // A connection that the peer reset while it waited in the backlog is no failure of ours.
    if (errno == EWOULDBLOCK) errno = EAGAIN;
    // EINTR and ECONNABORTED retry immediately; EWOULDBLOCK is folded into EAGAIN so callers
    // compare against one value.
    if (errno != EINTR && errno != ECONNABORTED) return -1;
  }
}

// Switches the listener to blocking mode with a receive timeout, which makes accept block for at
// most that long. For example, 2500 ms becomes {2 s, 500000 us}.
bool CJexXSocketBase::WaitInAccept(uint32_t timeoutMillis, std::string *error) {
  HandleUse use(*this);
  const int handle = use.Get();
  const int flags = handle >= 0 ? fcntl(handle, F_GETFL) : -1;
  const timeval timeout{static_cast<time_t>(timeoutMillis / 1000), static_cast<suseconds_t>(timeoutMillis % 1000 * 1000)};
  if (flags < 0 || fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    // A missing handle is reported as EBADF because no system call ran to set errno.
    SetError(error, platform::ErrnoText("fcntl(F_SETFL)", handle >= 0 ? errno : EBADF));
    return false;
  }
  return true;
}

int CJexXSocketBase::AcceptWaiting(bool *timedOut) {
  HandleUse use(*this);
  const int accepted = use.Get() >= 0 ? AcceptOnce(use.Get()) : -1;
  *timedOut = accepted < 0 && use.Get() >= 0 && errno == EAGAIN;
  return accepted;
}

void CJexXSocketBase::InterruptAccepts() {
  HandleUse use(*this);
  // Shutting down the listener makes a blocking accept in another thread return, which the wake
  // event cannot do for a call that isn't in poll.
  if (use.Get() >= 0) shutdown(use.Get(), SHUT_RDWR);
}

bool CJexXSocketBase::Shutdown() { return Close(true); }

bool CJexXSocketBase::Close(bool abortive) {
  int closeNow = -1;
  {
    CJexXLockGuard guard(m_HandleLock);
    if (m_Handle < 0) return true;
    // A datagram socket has no connection to reset, and a client of a datagram server shares the
    // bound socket, whose options a linger setting would change.
    abortive = abortive && !m_Datagram;
    if (m_HandleUsers > 0) {
      // Borrowers still hold the descriptor, so it stays open and the wake event is signalled,
      // making their current WaitHandle calls return kWoken; the last ReleaseHandle closes it.
      m_PendingCloses.push_back({m_Handle, m_HandleUsers, abortive});
      SignalWake();
      m_CloseSignalled = true;
    } else {
      closeNow = m_Handle;
    }
    m_Handle = -1;
    m_HandleUsers = 0;
  }
  // The close itself runs outside the lock; a closeNow of -1 is a no-op that returns true.
  return CloseSocket(closeNow, abortive);
}

int CJexXSocketBase::GetHandle() {
  CJexXLockGuard guard(m_HandleLock);
  return m_Handle;
}

void CJexXSocketBase::SetHandle(int handle) {
  int type = 0;
  socklen_t size = sizeof type;
  // Detects a datagram socket from SO_TYPE, so an adopted handle gets the same non-abortive close
  // rule as one made by Create.
  AdoptHandle(handle, handle >= 0 && getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM);
}

void CJexXSocketBase::AdoptHandle(int handle, bool datagram) {
  CJexXLockGuard guard(m_HandleLock);
  ReplaceHandleLocked(handle, datagram);
}

bool CJexXSocketBase::IsValid() {
  HandleUse use(*this);
  if (use.Get() < 0) return false;
  int type = 0;
  socklen_t size = sizeof type;
  return getsockopt(use.Get(), SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

bool CJexXSocketBase::IsDatagram() {
  CJexXLockGuard guard(m_HandleLock);
  return m_Datagram;
}

int CJexXSocketBase::AcquireHandle() {
  CJexXLockGuard guard(m_HandleLock);
  // A -1 handle is returned without counting a user.
  if (m_Handle >= 0) ++m_HandleUsers;
  return m_Handle;
}

void CJexXSocketBase::ReleaseHandle(int handle) {
  PendingClose done{-1, 0, true};
  {
    CJexXLockGuard guard(m_HandleLock);
    // Releasing the current handle only drops its count; the descriptor stays open for the object.
    if (handle == m_Handle) {
      --m_HandleUsers;
      return;
    }
    const auto it = std::find_if(m_PendingCloses.begin(), m_PendingCloses.end(),
                                 [handle](const PendingClose &pending) { return pending.handle == handle; });
    // A handle that is neither current nor pending is ignored; otherwise the last user of a
    // replaced or closed handle removes the entry and closes it outside the lock.
    if (it == m_PendingCloses.end() || --it->users > 0) return;
    done = *it;
    m_PendingCloses.erase(it);
  }
  CloseSocket(done.handle, done.abortive);
}

JexXWaitResult CJexXSocketBase::WaitHandle(int handle, short events, int timeoutMillis) {
  const int linked = m_LinkedWakeFd.load();
  pollfd entries[3] = {{handle, events, 0}, {m_Wake.GetFd(), POLLIN, 0}, {linked, POLLIN, 0}};
  const nfds_t count = linked >= 0 ? 3 : 2;
  const int ready = poll(entries, count, timeoutMillis);
  // An EINTR from poll is reported as kReady so the caller simply retries its operation; a zero
  // return is the timeout.
  if (ready <= 0) return ready < 0 && errno == EINTR ? JexXWaitResult::kReady : JexXWaitResult::kTimeout;
  // The wake entries are checked first, so a wake wins even when the handle is also ready.
  if (entries[1].revents != 0 || (count == 3 && entries[2].revents != 0)) return JexXWaitResult::kWoken;
  return JexXWaitResult::kReady;
}

bool CJexXSocketBase::Receive(char *buffer, int32_t size, int32_t *count) {
  HandleUse use(*this);
  const bool alive = RecvOnce(use.Get(), buffer, size, false, count);
  // Restart is called only when bytes arrived, not on empty or failed reads.
  if (*count > 0) Restart();
  return alive;
}

int32_t CJexXSocketBase::Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) {
  if (data == nullptr || length <= 0) return 0;
  HandleUse use(*this);
  const int handle = use.Get();
  if (handle < 0) return 0;
  const bool datagram = IsDatagram();
  // A stop cell that can't signal the wake event must be polled, so waits are cut short to notice
  // a change in it.
  const bool pollStopCell = stop != nullptr && !IsWakingCell(stop);
  const char *bytes = static_cast<const char *>(data);
  int32_t total = 0;
  uint32_t lastProgress = GetTicks();
  while (total < length && (stop == nullptr || stop->GetValue() == 0)) {
    const ssize_t sent = SendOnce(handle, bytes + total, static_cast<size_t>(length - total));
    if (sent > 0) {
      total += static_cast<int32_t>(sent);
      lastProgress = GetTicks();
      continue;
    }
    if (sent < 0 && IsFatalError(errno)) break;
    const uint32_t elapsed = Elapsed(lastProgress);
    // The limit counts from the last byte sent, not from the start, so a slow but moving transfer
    // keeps going. With a 5000 ms limit, a send that progresses every 4000 ms never times out.
    if (elapsed > limitMillis) break;
    if (WaitHandle(handle, POLLOUT, RemainingWait(limitMillis, elapsed, pollStopCell)) == JexXWaitResult::kWoken)
      break;
  }
  // A datagram goes out whole or not at all.
  if (datagram && total < length) total = 0;
  if (total > 0) Restart();
  return total;
}

ssize_t CJexXSocketBase::SendOnce(int handle, const char *bytes, size_t length) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
  // would end the process.
  return send(handle, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int32_t CJexXSocketBase::ReceiveWithLimits(char *buffer, int32_t count, CJexXIntLock *stop, uint32_t timeoutMillis,
                                           bool oneLine) {
  HandleUse use(*this);
  const int handle = use.Get();
  if (handle < 0) return 0;
  // The first byte may take the whole timeout, but once data has started, each gap between
  // arrivals is held to min(timeout, kReceiveGapLimitMillis).
  const uint32_t gapLimit = std::min(timeoutMillis, kReceiveGapLimitMillis);
  const bool pollStopCell = stop != nullptr && !IsWakingCell(stop);
  int32_t received = 0;
  uint32_t lastArrival = GetTicks();
  while (received < count && (stop == nullptr || stop->GetValue() == 0)) {
    int32_t got = 0;
    // In line mode one byte is read per call, so nothing after the newline is taken from the
    // socket.
    if (!RecvOnce(handle, buffer + received, oneLine ? 1 : count - received, false, &got)) {
      // A closed or failed connection closes this socket; bytes already received are still
      // returned.
      Close(true);
      break;
    }
    if (got > 0) {
      received += got;
      lastArrival = GetTicks();
      if (oneLine && buffer[received - 1] == '\n') break;
      continue;
    }
    const uint32_t limit = received == 0 ? timeoutMillis : gapLimit;
    const uint32_t elapsed = Elapsed(lastArrival);
    if (elapsed > limit) break;
    if (WaitHandle(handle, POLLIN, RemainingWait(limit, elapsed, pollStopCell)) == JexXWaitResult::kWoken) break;
  }
  if (received > 0) Restart();
  return received;
}

int32_t CJexXSocketBase::ReceiveExact(void *buffer, int32_t count, CJexXIntLock *stop, uint32_t timeoutMillis) {
  if (buffer == nullptr || count <= 0) return 0;
  return ReceiveWithLimits(static_cast<char *>(buffer), count, stop, timeoutMillis, false);
}

int32_t CJexXSocketBase::ReceiveLine(char *buffer, int32_t size, CJexXIntLock *stop, uint32_t timeoutMillis) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = 0;
  // One byte of the buffer is kept back so the terminator always fits, even after a full read of
  // size - 1 bytes.
  const int32_t received = ReceiveWithLimits(buffer, size - 1, stop, timeoutMillis, true);
  if (received >= 2 && buffer[received - 1] == '\n' && buffer[received - 2] == '\r')
    buffer[received - 1] = 0;
  else
    buffer[received] = 0;
  return received;
}

void CJexXSocketBase::SetAddressFields(bool local, const std::string &address, int32_t port) {
  // Out of memory leaves the address empty: it only labels the socket.
  (void)(local ? m_LocalAddress : m_RemoteAddress).Set(address.c_str());
  (local ? m_LocalPort : m_RemotePort).SetValue(port);
}

void CJexXSocketBase::UpdateAddresses() {
  HandleUse use(*this);
  // Runs twice, first for the local address with getsockname and then for the peer with
  // getpeername.
  for (const bool local : {true, false}) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = use.Get() < 0 ? -1
                   : local       ? getsockname(use.Get(), reinterpret_cast<sockaddr *>(&address), &length)
                                 : getpeername(use.Get(), reinterpret_cast<sockaddr *>(&address), &length);
    int32_t port = 0;
    // A failed call, such as getpeername on a listener, stores empty text and port 0.
    const std::string text = rc == 0 ? AddressText(address, &port) : std::string();
    SetAddressFields(local, text, port);
  }
}

int32_t CJexXSocketBase::GetFamily() { return m_Family.GetValue(); }
void CJexXSocketBase::SetFamily(int32_t family) { m_Family.SetValue(family); }
int32_t CJexXSocketBase::GetTransport() { return m_Transport.GetValue(); }
void CJexXSocketBase::SetTransport(int32_t transport) { m_Transport.SetValue(transport); }
void CJexXSocketBase::UpdateAddressesWhenAsked() { m_AddressesDue.store(true); }

void CJexXSocketBase::ReadDueAddresses() {
  // The plain load skips the atomic write when nothing is due; exchange lets only one of several
  // concurrent callers do the refresh.
  if (m_AddressesDue.load() && m_AddressesDue.exchange(false)) UpdateAddresses();
}

int32_t CJexXSocketBase::GetRemotePort() {
  ReadDueAddresses();
  return m_RemotePort.GetValue();
}
int32_t CJexXSocketBase::GetLocalPort() {
  ReadDueAddresses();
  return m_LocalPort.GetValue();
}
std::string CJexXSocketBase::GetLocalAddress() {
  ReadDueAddresses();
  return m_LocalAddress.Get();
}
std::string CJexXSocketBase::GetRemoteAddress() {
  ReadDueAddresses();
  return m_RemoteAddress.Get();
}
