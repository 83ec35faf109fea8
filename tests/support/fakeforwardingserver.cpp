/*
 * Implements the test forwarding server and the plain relay. Records and frame heads are packed
 * and read as little-endian fields, and FrameReader rebuilds frames from reads of any size. Two
 * acceptor threads hand each tunnel or public connection to a thread of its own. A tunnel's thread
 * checks the hello, answers heartbeats while listed as waiting and, once a public thread claims it
 * and writes its eventfd, sends the pair record and relays tunnel to public while the public
 * thread relays the other way. Shared lists, each Tunnel's pairing fields and m_Stopping change
 * under m_Mutex, and m_Changed wakes those waiting on them; the later of a pair's two directions
 * closes both sockets.
 */
#include "tests/support/fakeforwardingserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cstring>
#include <utility>

#include "foundation/jexxknl.h"
#include "foundation/jexxstream.h"
#include "tests/support/sockettest.h"

namespace fakeforwarding {

namespace {

// Magics of the 60-byte records and of the 22-byte frame heads; IsValid and FrameReader::Take
// refuse input that carries any others.
constexpr uint32_t kRecordMagic1 = 0xE3E78B54u;
constexpr uint32_t kRecordMagic2 = 0x7532748Bu;
constexpr uint32_t kFrameMagic1 = 0xE1E79B51u;
constexpr uint32_t kFrameMagic2 = 0x95327487u;
// kRelayBuffer sizes the copy fallback of Pump and each tunnel-side read in Relay;
// kSplicePipeBytes is the pipe size asked of the kernel and the most one splice takes in.
constexpr size_t kRelayBuffer = 256 * 1024;
constexpr size_t kSplicePipeBytes = 1024 * 1024;
// A split record or head: this many bytes go in the first write.
constexpr size_t kSplitAt = 9;

// Monotonic milliseconds; every deadline and the accept times use this clock, so a change of wall
// time cannot move them.
uint64_t NowMillis() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Appends the low `bytes` bytes, least significant first: Put(out, 0x0102, 2) appends 0x02 then
// 0x01, the order Get reads back.
void Put(std::string &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t Get(const uint8_t *in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

int ConnectLoopbackPort(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The listener's next connection (TCP_NODELAY set), or -1 once the listener was shut down.
int AcceptNext(int listen) {
  // EINTR and ECONNABORTED (a client gone before it was taken) are retried; any other error, such
  // as the one after the destructor shuts the listener, ends the acceptor's loop.
  for (;;) {
    const int fd = accept4(listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    if (errno != EINTR && errno != ECONNABORTED) return -1;
  }
}

// A zero linger makes close send a reset instead of a FIN and drop unsent bytes, so the peer sees
// an abrupt end.
void SetResetOnClose(int fd) {
  const linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

// A zero return counts as failure so the loop cannot spin; MSG_NOSIGNAL turns a vanished peer into
// an error instead of SIGPIPE.
bool SendAll(int fd, const char *bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Reads what is there: the count, 0 at the end of the stream, -1 on an error.
ssize_t ReadSome(int fd, char *buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Moves what one read brought, through the pipe, into `to`.
bool Drain(int pipeRead, int to, ssize_t count) {
  // One read into the pipe may leave it in several splices; a zero or failed move reports false,
  // which ends the Pump.
  while (count > 0) {
    const ssize_t moved = splice(pipeRead, nullptr, to, nullptr, static_cast<size_t>(count), SPLICE_F_MOVE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    count -= moved;
  }
  return true;
}

// Relays raw bytes until the source ends (true, the end passed on) or fails (false). An end that
// comes while `resetting` says the pair is being reset is no end: it was the other direction
// waking this one, and the pair's close resets both peers. The bytes move through a kernel pipe
// when one can be had, so that this relay is not what a benchmark of the road through it measures.
bool Pump(int from, int to, const std::function<bool()> &resetting = [] { return false; }) {
  // The end goes on as a half close so the peer can still send the other way; while the pair is
  // resetting, `to` is left for the reset close.
  const auto passEnd = [&] {
    if (resetting()) return false;
    shutdown(to, SHUT_WR);
    return true;
  };
  int pipe[2];
  // Without a pipe the loop below copies through a user buffer instead.
  if (pipe2(pipe, O_CLOEXEC) == 0) {
    // If the larger size is refused, splice just moves less per call.
    fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(kSplicePipeBytes));
    bool ended = false;
    for (;;) {
      const ssize_t n = splice(from, nullptr, pipe[1], nullptr, kSplicePipeBytes, SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      // On zero the end is passed on and the loop stops; on an error ended stays false. Each read
      // is drained whole before the next one is taken in.
      if (n == 0) ended = passEnd();
      if (n <= 0 || !Drain(pipe[0], to, n)) break;
    }
    close(pipe[0]);
    close(pipe[1]);
    return ended;
  }
  std::string buffer(kRelayBuffer, '\0');
  for (;;) {
    const ssize_t n = ReadSome(from, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return passEnd();
    if (!SendAll(to, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

// A send into a socket whose peer is gone must fail, not end the process (splice has no
// MSG_NOSIGNAL).
void IgnoreBrokenPipes() {
  // The function-local static makes the process-wide SIG_IGN happen once, whichever of the server
  // and relay constructors runs first.
  static const bool ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

}  // namespace

// Adds type, tick, algorithm and both magics as wrapping 32-bit values, then each key byte as
// signed (0xFF counts as -1), and reduces modulo 0xFFFFFFFF; the reserved words and the checksum
// field are not covered.
uint32_t Checksum(const Record &record) {
  const uint32_t base = static_cast<uint32_t>(static_cast<int32_t>(record.type)) + record.tick +
                        static_cast<uint32_t>(static_cast<int32_t>(record.algorithm)) + record.magic1 + record.magic2;
  int64_t sum = base;
  for (const uint8_t byte : record.key) sum += static_cast<int8_t>(byte);
  return static_cast<uint32_t>(static_cast<uint64_t>(sum) % 0xFFFFFFFFull);
}

// The mask takes the three lowest bits: words 1, 2 and 4 pass, word 8 (kNoAlgorithm) does not.
bool IsValid(const Record &record) {
  return record.magic1 == kRecordMagic1 && record.magic2 == kRecordMagic2 && (record.algorithm & 7) != 0 &&
         record.checksum == Checksum(record);
}

// Wire order: algorithm at 0, reserved words at 2, key at 10, magics at 42 and 46, type at 50,
// tick at 52, checksum at 56. fillChecksum only replaces a zero field; the server passes false so
// a checksum set off by one goes out as it is.
std::string WriteRecord(const Record &record, bool fillChecksum) {
  std::string out;
  Put(out, static_cast<uint16_t>(record.algorithm), 2);
  for (const int16_t word : record.reserved) Put(out, static_cast<uint16_t>(word), 2);
  out.append(reinterpret_cast<const char *>(record.key.data()), record.key.size());
  Put(out, record.magic1, 4);
  Put(out, record.magic2, 4);
  Put(out, static_cast<uint16_t>(record.type), 2);
  Put(out, record.tick, 4);
  Put(out, fillChecksum && record.checksum == 0 ? Checksum(record) : record.checksum, 4);
  return out;
}

// Reads WriteRecord's offsets back; the caller must supply kRecordBytes bytes, and nothing is
// checked here, which is left to IsValid.
Record ReadRecord(const uint8_t *bytes) {
  Record record;
  record.algorithm = static_cast<int16_t>(Get(bytes, 2));
  for (size_t i = 0; i < 4; ++i) record.reserved[i] = static_cast<int16_t>(Get(bytes + 2 + 2 * i, 2));
  std::memcpy(record.key.data(), bytes + 10, kKeyBytes);
  record.magic1 = static_cast<uint32_t>(Get(bytes + 42, 4));
  record.magic2 = static_cast<uint32_t>(Get(bytes + 46, 4));
  record.type = static_cast<int16_t>(Get(bytes + 50, 2));
  record.tick = static_cast<uint32_t>(Get(bytes + 52, 4));
  record.checksum = static_cast<uint32_t>(Get(bytes + 56, 4));
  return record;
}

// The checksum is taken last, once every field it covers is set; reserved stays zero.
Record MakeRecord(int16_t type, int16_t algorithm, const Key &key, uint32_t tick) {
  Record record;
  record.algorithm = algorithm;
  record.key = key;
  record.magic1 = kRecordMagic1;
  record.magic2 = kRecordMagic2;
  record.type = type;
  record.tick = tick;
  record.checksum = Checksum(record);
  return record;
}

// The fourth word is the wrapping sum of both magics, random and length; FrameReader recomputes it
// and refuses a head that does not match.
std::string MakeFrame(bool plain, const std::string &payload, uint32_t random) {
  std::string frame;
  const auto length = static_cast<uint32_t>(payload.size());
  Put(frame, kFrameMagic1, 4);
  Put(frame, kFrameMagic2, 4);
  Put(frame, random, 4);
  Put(frame, static_cast<uint32_t>(kFrameMagic1 + kFrameMagic2 + random + length), 4);
  Put(frame, plain ? 1 : 0, 2);
  Put(frame, length, 4);
  return frame + payload;
}

// Compresses with the key as password; a short write into either stream or a failed compression
// gives false and leaves *container as it was.
bool EncodeContainer(const Key &key, const std::string &data, std::string *container) {
  CJexXStream source, destination, password;
  if (source.Write(data.data(), static_cast<uint32_t>(data.size())) != data.size() ||
      password.Write(key.data(), kKeyBytes) != kKeyBytes ||
      !LzwCompressStream(&source, &destination, &password, 1, nullptr))
    return false;
  container->assign(reinterpret_cast<const char *>(destination.GetBuffer()), destination.GetSize());
  return true;
}

// The length compared is the 8-byte little-endian field at offset 16; on any failure *data is left
// as it was.
bool DecodeContainer(const Key &key, const std::string &container, std::string *data, uint32_t maxBytes) {
  // The recorded length is looked at before anything is expanded.
  if (container.size() < 32 || Get(reinterpret_cast<const uint8_t *>(container.data()) + 16, 8) > maxBytes)
    return false;
  CJexXStream source, destination, password;
  if (source.Write(container.data(), static_cast<uint32_t>(container.size())) != container.size() ||
      password.Write(key.data(), kKeyBytes) != kKeyBytes ||
      !LzwDecompressStream(&source, &destination, &password, nullptr))
    return false;
  data->assign(reinterpret_cast<const char *>(destination.GetBuffer()), destination.GetSize());
  return true;
}

// An encoding failure gives an empty string, which the callers then send as nothing. Under word 1
// a chunk of 100 bytes whose container is 120 goes as a plain 100-byte frame; word 4 always sends
// the container.
std::string EncodeChunk(int16_t algorithm, const Key &key, const std::string &chunk) {
  std::string container;
  if (!EncodeContainer(key, chunk, &container)) return std::string();
  if (algorithm == 1 && container.size() >= chunk.size()) return MakeFrame(true, chunk);
  return MakeFrame(false, container);
}

// New bytes join m_Pending and whole frames are walked from `at`; only the consumed prefix is
// erased at the end, so a head or payload cut across reads waits for the rest. Frames before a bad
// one have already reached *out when false comes back.
bool FrameReader::Take(const char *bytes, size_t count, std::string *out) {
  m_Pending.append(bytes, count);
  size_t at = 0;
  bool good = true;
  while (m_Pending.size() - at >= kHeadBytes) {
    const auto *head = reinterpret_cast<const uint8_t *>(m_Pending.data() + at);
    const auto magic1 = static_cast<uint32_t>(Get(head, 4));
    const auto magic2 = static_cast<uint32_t>(Get(head + 4, 4));
    const auto random = static_cast<uint32_t>(Get(head + 8, 4));
    const auto check = static_cast<uint32_t>(Get(head + 12, 4));
    const auto plain = static_cast<uint16_t>(Get(head + 16, 2));
    const auto length = static_cast<uint32_t>(Get(head + 18, 4));
    // A zero length is refused as well as one over kMaxFramePayload.
    if (magic1 != kFrameMagic1 || magic2 != kFrameMagic2 || check != kFrameMagic1 + kFrameMagic2 + random + length ||
        length == 0 || length > kMaxFramePayload) {
      good = false;
      break;
    }
    // Only part of the payload has come: the head stays pending for the next Take.
    if (m_Pending.size() - at - kHeadBytes < length) break;
    const std::string payload = m_Pending.substr(at + kHeadBytes, length);
    at += kHeadBytes + length;
    if (plain != 0) {
      ++m_Plain;
      std::string container;
      // Plain payloads are also encoded, only to count those a container would have made smaller.
      if (EncodeContainer(m_Key, payload, &container) && container.size() < payload.size()) ++m_PlainCompressing;
      out->append(payload);
      continue;
    }
    std::string decoded;
    if (!DecodeContainer(m_Key, payload, &decoded)) {
      good = false;
      break;
    }
    ++m_Encoded;
    out->append(decoded);
  }
  m_Pending.erase(0, at);
  return good;
}

// Shared by the tunnel's thread, the public thread that claims it and the destructor, and kept
// alive by their shared_ptrs.
struct FakeForwardingServer::Tunnel {
  int fd = -1;            // guarded by the server's mutex once the tunnel is listed
  int wake = -1;          // eventfd: signalled when the tunnel is paired or the server stops
  int16_t algorithm = 0;  // the word and key of this tunnel's handshake
  Key key{};
  int publicFd = -1;      // the paired public connection
  std::string firstData;  // public bytes to go with the pair record
  bool pairSent = false;  // the public side may write to the tunnel from now on
  // Set when the tunnel leaves waiting without a public peer or on stop; it releases a public
  // thread waiting for pairSent.
  bool pairFailed = false;
  // The two relay directions still running; the one that brings this to zero closes both sockets.
  int directionsLeft = 2;
  // Set when a direction fails: the pair ends with resets, and an end seen by the other direction
  // is no end.
  bool reset = false;
};

// A listener that fails to open stays -1 with no acceptor, and the destructor skips it.
FakeForwardingServer::FakeForwardingServer(const Options &options) : m_Options(options) {
  IgnoreBrokenPipes();
  m_TunnelListen = sockettest::ListenLoopback(options.tunnelsOnIpv6, &m_TunnelPort);
  m_PublicListen = sockettest::ListenLoopback(false, &m_PublicPort);
  if (m_TunnelListen >= 0) m_TunnelAcceptor = std::thread([this] { AcceptTunnels(); });
  if (m_PublicListen >= 0) m_PublicAcceptor = std::thread([this] { AcceptPublic(); });
}

// Every blocking call is woken under the mutex: shut listeners fail accept, shut sockets end
// reads, the eventfd wakes a waiting tunnel's poll, and SignalAll wakes condition waits, which now
// see m_Stopping. Threads are joined only after that, and the listeners closed last.
FakeForwardingServer::~FakeForwardingServer() {
  {
    platform::MutexLock lock(m_Mutex);
    m_Stopping = true;
    if (m_TunnelListen >= 0) shutdown(m_TunnelListen, SHUT_RDWR);
    if (m_PublicListen >= 0) shutdown(m_PublicListen, SHUT_RDWR);
    for (const auto &tunnel : m_Tunnels) {
      if (tunnel->fd >= 0) shutdown(tunnel->fd, SHUT_RDWR);
      const uint64_t one = 1;
      if (write(tunnel->wake, &one, sizeof one) < 0) {
        // The tunnel's socket was shut down as well, which ends its thread on its own.
      }
    }
    for (const int fd : m_PublicFds) shutdown(fd, SHUT_RDWR);
    m_Changed.SignalAll();
  }
  if (m_TunnelAcceptor.joinable()) m_TunnelAcceptor.join();
  if (m_PublicAcceptor.joinable()) m_PublicAcceptor.join();
  m_Serving.JoinAll();
  if (m_TunnelListen >= 0) close(m_TunnelListen);
  if (m_PublicListen >= 0) close(m_PublicListen);
}

// Each thread sees new options at its next GetOptions; a tunnel already answered keeps its copied
// word and key.
void FakeForwardingServer::SetOptions(const Options &options) {
  platform::MutexLock lock(m_Mutex);
  m_Options = options;
}

Options FakeForwardingServer::GetOptions() {
  platform::MutexLock lock(m_Mutex);
  return m_Options;
}

std::vector<uint64_t> FakeForwardingServer::TunnelAcceptTimes() {
  platform::MutexLock lock(m_Mutex);
  return m_AcceptTimes;
}

std::vector<std::string> FakeForwardingServer::Hellos() {
  platform::MutexLock lock(m_Mutex);
  return m_Hellos;
}

int FakeForwardingServer::WaitingTunnels() {
  platform::MutexLock lock(m_Mutex);
  return static_cast<int>(m_Waiting.size());
}

// Only shuts the sockets down; each tunnel's thread then sees its read end, unlists the tunnel and
// closes the descriptor.
void FakeForwardingServer::CloseWaitingTunnels() {
  platform::MutexLock lock(m_Mutex);
  for (const auto &tunnel : m_Waiting)
    if (tunnel->fd >= 0) shutdown(tunnel->fd, SHUT_RDWR);
}

// The timeout covers all the reads together, not each one; a poll that returns nothing loops back
// to the deadline check, and an end of stream or error gives false.
bool FakeForwardingServer::ReadExact(int fd, char *buffer, size_t count, int timeoutMillis) {
  const uint64_t deadline = NowMillis() + static_cast<uint64_t>(timeoutMillis);
  while (count > 0) {
    const uint64_t now = NowMillis();
    if (now >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) continue;
    const ssize_t n = ReadSome(fd, buffer, count);
    if (n <= 0) return false;
    buffer += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// With split, the first kSplitAt bytes go alone and the rest after splitPauseMillis, so a 60-byte
// record goes as 9 then 51; nine bytes or fewer are never split.
bool FakeForwardingServer::WriteAll(int fd, const std::string &bytes, bool split) {
  if (!split || bytes.size() <= kSplitAt) return SendAll(fd, bytes.data(), bytes.size());
  const int pause = GetOptions().splitPauseMillis;
  if (!SendAll(fd, bytes.data(), kSplitAt)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  return SendAll(fd, bytes.data() + kSplitAt, bytes.size() - kSplitAt);
}

void FakeForwardingServer::AcceptTunnels() {
  // Each tunnel is listed in m_Tunnels before its thread starts, so the destructor can reach it;
  // one accepted after stopping began is closed at once.
  for (int fd; (fd = AcceptNext(m_TunnelListen)) >= 0;) {
    auto tunnel = std::make_shared<Tunnel>();
    tunnel->fd = fd;
    tunnel->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
      platform::MutexLock lock(m_Mutex);
      if (m_Stopping) {
        close(fd);
        close(tunnel->wake);
        return;
      }
      m_Tunnels.push_back(tunnel);
      m_AcceptTimes.push_back(NowMillis());
    }
    ++m_TunnelsAccepted;
    m_Serving.Start([this, tunnel] { ServeTunnel(tunnel); });
  }
}

void FakeForwardingServer::AcceptPublic() {
  // The descriptor is listed under the same check of m_Stopping, so the destructor shuts down
  // every public connection that got a thread.
  for (int fd; (fd = AcceptNext(m_PublicListen)) >= 0;) {
    {
      platform::MutexLock lock(m_Mutex);
      if (m_Stopping) {
        close(fd);
        return;
      }
      m_PublicFds.push_back(fd);
    }
    m_Serving.Start([this, fd] { ServePublic(fd); });
  }
}

void FakeForwardingServer::ServeTunnel(std::shared_ptr<Tunnel> tunnel) {
  const int fd = tunnel->fd;
  // Setting fd to -1 under the mutex keeps the destructor and CloseWaitingTunnels from shutting a
  // descriptor that is closed or reused.
  const auto finish = [&] {
    platform::MutexLock lock(m_Mutex);
    m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), tunnel), m_Waiting.end());
    m_Tunnels.erase(std::remove(m_Tunnels.begin(), m_Tunnels.end(), tunnel), m_Tunnels.end());
    tunnel->fd = -1;
    close(fd);
    close(tunnel->wake);
  };

  Options options = GetOptions();
  char hello[kRecordBytes];
  // The hello must arrive whole within helloWaitMillis, possibly over several reads.
  if (!ReadExact(fd, hello, sizeof hello, options.helloWaitMillis)) return finish();
  {
    platform::MutexLock lock(m_Mutex);
    m_Hellos.emplace_back(hello, sizeof hello);
  }
  const Record offered = ReadRecord(reinterpret_cast<const uint8_t *>(hello));
  const bool zeroReserved = std::all_of(offered.reserved.begin(), offered.reserved.end(), [](int16_t w) { return w == 0; });
  const bool zeroKey = std::all_of(offered.key.begin(), offered.key.end(), [](uint8_t b) { return b == 0; });
  // Any failed check counts as a bad hello and closes the connection without an answer.
  if (!IsValid(offered) || offered.type != kTypeHello || offered.algorithm != 2 || !zeroReserved || !zeroKey) {
    ++m_BadHellos;
    return finish();
  }

  // Options are read again after the hello, so a SetOptions made while the worker connects still
  // shapes the answer.
  options = GetOptions();
  // The tunnel keeps this word and key for heartbeats, the pair record and framing, whatever later
  // options say.
  tunnel->algorithm = options.algorithm;
  tunnel->key = options.key;
  Record answer = MakeRecord(kTypeHello, options.algorithm, options.key, static_cast<uint32_t>(NowMillis()));
  answer.reserved = options.reserved;
  // kBadChecksum bumps a right checksum by one, kWrongType and kNoAlgorithm rebuild the record
  // with a right checksum, kSilent drains the socket until the worker ends it, and
  // kCloseAfterHello closes without writing.
  switch (options.hello) {
    case HelloAnswer::kNormal:
    case HelloAnswer::kSplit:
    case HelloAnswer::kGarbageAfterAnswer:
    case HelloAnswer::kCloseAfterAnswer:
      break;
    case HelloAnswer::kBadChecksum:
      answer.checksum = Checksum(answer) + 1;
      break;
    case HelloAnswer::kWrongType:
      answer = MakeRecord(kTypeHeartbeat, options.algorithm, options.key, answer.tick);
      break;
    case HelloAnswer::kNoAlgorithm:
      answer = MakeRecord(kTypeHello, 8, options.key, answer.tick);
      break;
    case HelloAnswer::kSilent: {
      char sink[4096];
      while (ReadSome(fd, sink, sizeof sink) > 0) {
      }
      return finish();
    }
    case HelloAnswer::kCloseAfterHello:
      return finish();
  }
  if (!WriteAll(fd, WriteRecord(answer, false), options.hello == HelloAnswer::kSplit)) return finish();
  if (options.hello == HelloAnswer::kGarbageAfterAnswer) {
    // Filler of a record's length follows the answer, then the close.
    const std::string garbage(kRecordBytes, '\xEE');
    SendAll(fd, garbage.data(), garbage.size());
    return finish();
  }
  if (options.hello == HelloAnswer::kCloseAfterAnswer) return finish();

  {
    // Listed only after the answer, so no public client pairs with a tunnel whose handshake is
    // unfinished; SignalAll wakes public clients waiting for one.
    platform::MutexLock lock(m_Mutex);
    if (m_Stopping) return;
    m_Waiting.push_back(tunnel);
    m_Changed.SignalAll();
  }

  // Waiting: heartbeats until the tunnel is paired or ends.
  std::string pending;
  bool paired = false;
  while (!paired) {
    // Waits on the socket and the eventfd with no timeout. The eventfd is never read, so once
    // written it keeps poll returning and the pairing check runs on each pass.
    pollfd p[2] = {{fd, POLLIN, 0}, {tunnel->wake, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    {
      platform::MutexLock lock(m_Mutex);
      if (m_Stopping) break;
      paired = tunnel->publicFd >= 0;
    }
    // A wake from the eventfd alone reads nothing.
    if (paired || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // Records are taken whole from pending, so a heartbeat split over reads waits for its rest;
    // anything but a valid heartbeat closes the tunnel with a reset.
    while (pending.size() >= kRecordBytes && !paired) {
      const Record record = ReadRecord(reinterpret_cast<const uint8_t *>(pending.data()));
      pending.erase(0, kRecordBytes);
      if (!IsValid(record) || record.type != kTypeHeartbeat) {
        ++m_ProtocolErrors;
        SetResetOnClose(fd);
        return finish();
      }
      ++m_Heartbeats;
      options = GetOptions();
      // The tunnel is offered only when a public client waits and nothing is offered yet, then
      // waits up to pairWaitMillis to be claimed; a claimed tunnel leaves without answering, so
      // the pair record takes the answer's place.
      if (options.pairOnHeartbeat) {
        // Offered to a public client that waits; its pair record then stands for the answer.
        platform::MutexLock lock(m_Mutex);
        if (m_PublicWaiting > 0 && !m_Offered) {
          m_Offered = tunnel;
          m_Changed.SignalAll();
          const uint64_t deadline = NowMillis() + options.pairWaitMillis;
          for (uint64_t now = NowMillis(); !m_Stopping && tunnel->publicFd < 0 && now < deadline; now = NowMillis())
            m_Changed.WaitFor(static_cast<uint32_t>(deadline - now));
          // An unclaimed offer is withdrawn so a later heartbeat, of this tunnel or another, can
          // offer again.
          if (m_Offered == tunnel) m_Offered.reset();
          paired = tunnel->publicFd >= 0;
          if (paired || m_Stopping) break;
        }
      }
      if (options.heartbeat == HeartbeatAnswer::kSilent) continue;
      // Answers carry the tunnel's own word and key, not the current options.
      Record reply = MakeRecord(kTypeHeartbeat, tunnel->algorithm, tunnel->key, static_cast<uint32_t>(NowMillis()));
      if (options.heartbeat == HeartbeatAnswer::kBad) reply.checksum += 1;
      if (!WriteAll(fd, WriteRecord(reply, false), options.heartbeat == HeartbeatAnswer::kSplit)) return finish();
    }
  }

  bool failed = false;
  {
    // Unlisting and the check happen together under the mutex, so no public thread can claim the
    // tunnel after this; on failure the signal releases a public thread that claimed it during
    // stop.
    platform::MutexLock lock(m_Mutex);
    m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), tunnel), m_Waiting.end());
    failed = tunnel->publicFd < 0 || m_Stopping;
    if (failed) {
      tunnel->pairFailed = true;
      m_Changed.SignalAll();
    }
  }
  if (failed) return finish();
  Relay(tunnel);
}

void FakeForwardingServer::ServePublic(int fd) {
  Options options = GetOptions();
  std::string first;
  // The first read, up to chunkBytes, is taken before pairing; nothing within pairWaitMillis
  // leaves it empty and pairing goes on.
  if (options.pairWithFirstData) {
    first.resize(options.chunkBytes);
    pollfd p{fd, POLLIN, 0};
    const ssize_t n = poll(&p, 1, options.pairWaitMillis) > 0 ? ReadSome(fd, first.data(), first.size()) : -1;
    first.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }

  std::shared_ptr<Tunnel> tunnel;
  {
    platform::MutexLock lock(m_Mutex);
    // Without pairOnHeartbeat the longest-waiting tunnel is taken; with it, the one whose
    // heartbeat offered it.
    const auto available = [&]() REQUIRES(m_Mutex) -> std::shared_ptr<Tunnel> {
      if (m_Stopping) return nullptr;
      if (options.pairOnHeartbeat) return m_Offered && m_Offered->publicFd < 0 ? m_Offered : nullptr;
      for (const auto &waiting : m_Waiting)
        if (waiting->publicFd < 0) return waiting;
      return nullptr;
    };
    // m_PublicWaiting lets a heartbeating tunnel see that a client would take an offer.
    ++m_PublicWaiting;
    const uint64_t deadline = NowMillis() + options.pairWaitMillis;
    for (uint64_t now = NowMillis(); !m_Stopping && available() == nullptr && now < deadline; now = NowMillis())
      m_Changed.WaitFor(static_cast<uint32_t>(deadline - now));
    --m_PublicWaiting;
    tunnel = available();
    if (tunnel) {
      // Claiming sets the peer, unlists the tunnel and writes its eventfd, then waits until Relay
      // has sent the pair record or the tunnel gave up, so no public byte reaches the tunnel
      // before that record.
      tunnel->publicFd = fd;
      tunnel->firstData = first;
      m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), tunnel), m_Waiting.end());
      const uint64_t one = 1;
      if (write(tunnel->wake, &one, sizeof one) < 0) {
        // The counter is far from full; a failure would leave the tunnel to its next read.
      }
      m_Changed.SignalAll();
      while (!tunnel->pairSent && !tunnel->pairFailed) m_Changed.Wait();
    }
    // No tunnel in time counts as unpaired; either way the client is closed without data.
    if (!tunnel || tunnel->pairFailed) {
      if (!tunnel) ++m_Unpaired;
      m_PublicFds.erase(std::remove(m_PublicFds.begin(), m_PublicFds.end(), fd), m_PublicFds.end());
      close(fd);
      return;
    }
  }

  // Public to tunnel.
  bool ended = true;
  // Frames only under words 1 and 4 and only when tests do not write their own; otherwise the
  // bytes are pumped raw.
  const bool framed = (tunnel->algorithm == 1 || tunnel->algorithm == 4) && !options.passPublicBytesRaw;
  std::string buffer(framed ? options.chunkBytes : 0, '\0');
  const auto resetting = [&] {
    platform::MutexLock lock(m_Mutex);
    return tunnel->reset;
  };
  if (!framed) ended = Pump(fd, tunnel->fd, resetting);
  while (framed) {
    const ssize_t n = ReadSome(fd, buffer.data(), buffer.size());
    if (n < 0 || (n == 0 && resetting())) {
      ended = false;
      break;
    }
    // The client's end becomes a half close toward the tunnel while the other direction keeps
    // running.
    if (n == 0) {
      shutdown(tunnel->fd, SHUT_WR);
      break;
    }
    const std::string chunk(buffer.data(), static_cast<size_t>(n));
    // Each read becomes one frame, so chunkBytes bounds a payload; splitFrameHeads is read again
    // for every frame.
    if (!WriteAll(tunnel->fd, EncodeChunk(tunnel->algorithm, tunnel->key, chunk), GetOptions().splitFrameHeads)) {
      ended = false;
      break;
    }
  }
  // A failing direction marks reset and shuts both read sides to end the other direction's read;
  // the last direction to finish sets zero linger on both sockets when reset, then unlists and
  // closes them.
  platform::MutexLock lock(m_Mutex);
  if (!ended) {
    // Wakes the other direction's read without sending a FIN: the close below resets both.
    tunnel->reset = true;
    shutdown(tunnel->fd, SHUT_RD);
    shutdown(fd, SHUT_RD);
  }
  if (--tunnel->directionsLeft == 0) {
    if (tunnel->reset) {
      SetResetOnClose(fd);
      SetResetOnClose(tunnel->fd);
    }
    m_PublicFds.erase(std::remove(m_PublicFds.begin(), m_PublicFds.end(), fd), m_PublicFds.end());
    m_Tunnels.erase(std::remove(m_Tunnels.begin(), m_Tunnels.end(), tunnel), m_Tunnels.end());
    close(fd);
    close(tunnel->fd);
    close(tunnel->wake);
    tunnel->fd = -1;
  }
}

void FakeForwardingServer::Relay(std::shared_ptr<Tunnel> tunnel) {
  const Options options = GetOptions();
  const int fd = tunnel->fd;
  const int publicFd = tunnel->publicFd;
  const bool framed = tunnel->algorithm == 1 || tunnel->algorithm == 4;

  // The pair record, and the public client's first bytes when it sent some already.
  std::string first;
  // First data is framed as ServePublic frames later chunks, so the tunnel sees one stream.
  if (!tunnel->firstData.empty())
    first = framed && !options.passPublicBytesRaw ? EncodeChunk(tunnel->algorithm, tunnel->key, tunnel->firstData)
                                                  : tunnel->firstData;
  const std::string pair =
      WriteRecord(MakeRecord(kTypePair, tunnel->algorithm, tunnel->key, static_cast<uint32_t>(NowMillis())));
  // Either way the pair record comes before the first data; with splitPairRecord the record itself
  // arrives in two pieces.
  bool ok = options.splitPairRecord ? WriteAll(fd, pair, true) && SendAll(fd, first.data(), first.size())
                                    : SendAll(fd, (pair + first).data(), pair.size() + first.size());
  ++m_Pairs;
  {
    platform::MutexLock lock(m_Mutex);
    // Set even when sending failed: the relay below is skipped and the teardown resets the pair,
    // while the public thread is released.
    tunnel->pairSent = true;
    m_Changed.SignalAll();
  }

  // Tunnel to public.
  const auto resetting = [&] {
    platform::MutexLock lock(m_Mutex);
    return tunnel->reset;
  };
  FrameReader reader(tunnel->key);
  std::string buffer(framed ? kRelayBuffer : 0, '\0');
  if (ok && !framed) ok = Pump(fd, publicFd, resetting);
  while (ok && framed) {
    const ssize_t n = ReadSome(fd, buffer.data(), buffer.size());
    if (n < 0 || (n == 0 && resetting())) {
      ok = false;
      break;
    }
    if (n == 0) {
      // An end inside a frame is a protocol error and resets the pair; at a frame boundary it
      // becomes a half close toward the client.
      if (reader.InsideFrame()) {
        ++m_ProtocolErrors;
        ok = false;
      } else {
        shutdown(publicFd, SHUT_WR);
      }
      break;
    }
    std::string payloads;
    // The reader counts per tunnel, so the differences made by this Take are added to the server's
    // totals.
    const int plainBefore = reader.PlainFrames();
    const int compressingBefore = reader.PlainFramesThatCompress();
    const int encodedBefore = reader.EncodedFrames();
    if (!reader.Take(buffer.data(), static_cast<size_t>(n), &payloads)) {
      ++m_ProtocolErrors;
      ok = false;
    }
    m_PlainFrames += reader.PlainFrames() - plainBefore;
    m_PlainCompressingFrames += reader.PlainFramesThatCompress() - compressingBefore;
    m_EncodedFrames += reader.EncodedFrames() - encodedBefore;
    if (ok) ok = SendAll(publicFd, payloads.data(), payloads.size());
  }
  // The same teardown as in ServePublic, seen from the tunnel's direction.
  platform::MutexLock lock(m_Mutex);
  if (!ok) {
    tunnel->reset = true;
    shutdown(fd, SHUT_RD);
    shutdown(publicFd, SHUT_RD);
  }
  if (--tunnel->directionsLeft == 0) {
    if (tunnel->reset) {
      SetResetOnClose(fd);
      SetResetOnClose(publicFd);
    }
    m_PublicFds.erase(std::remove(m_PublicFds.begin(), m_PublicFds.end(), publicFd), m_PublicFds.end());
    m_Tunnels.erase(std::remove(m_Tunnels.begin(), m_Tunnels.end(), tunnel), m_Tunnels.end());
    close(fd);
    close(publicFd);
    close(tunnel->wake);
    tunnel->fd = -1;
  }
}

PlainRelay::PlainRelay(int destinationPort) : m_DestinationPort(destinationPort) {
  IgnoreBrokenPipes();
  m_Listen = sockettest::ListenLoopback(false, &m_Port);
  if (m_Listen >= 0) m_Acceptor = std::thread([this] { Accept(); });
}

// Shutting every listed socket ends each Pump, so every connection thread can be joined.
PlainRelay::~PlainRelay() {
  {
    platform::MutexLock lock(m_Mutex);
    m_Stopping = true;
    if (m_Listen >= 0) shutdown(m_Listen, SHUT_RDWR);
    for (const int fd : m_Fds) shutdown(fd, SHUT_RDWR);
  }
  if (m_Acceptor.joinable()) m_Acceptor.join();
  for (auto &thread : m_Threads) thread.join();
  if (m_Listen >= 0) close(m_Listen);
}

void PlainRelay::Accept() {
  for (int client; (client = AcceptNext(m_Listen)) >= 0;) {
    // The destination is connected before the lock; a failed connect closes the client and goes
    // on, and stopping closes both and ends the loop.
    const int destination = ConnectLoopbackPort(m_DestinationPort);
    platform::MutexLock lock(m_Mutex);
    if (m_Stopping || destination < 0) {
      close(client);
      if (destination >= 0) close(destination);
      if (m_Stopping) return;
      continue;
    }
    m_Fds.push_back(client);
    m_Fds.push_back(destination);
    // The connection thread pumps client to destination and starts a second thread for the way
    // back; a failing direction shuts both sockets fully so the other ends too, while a clean end
    // passes on as a half close. Both are joined before the sockets are unlisted and closed.
    m_Threads.emplace_back([this, client, destination] {
      std::thread back([client, destination] {
        if (!Pump(destination, client)) {
          shutdown(client, SHUT_RDWR);
          shutdown(destination, SHUT_RDWR);
        }
      });
      if (!Pump(client, destination)) {
        shutdown(client, SHUT_RDWR);
        shutdown(destination, SHUT_RDWR);
      }
      back.join();
      platform::MutexLock guard(m_Mutex);
      m_Fds.erase(std::remove(m_Fds.begin(), m_Fds.end(), client), m_Fds.end());
      m_Fds.erase(std::remove(m_Fds.begin(), m_Fds.end(), destination), m_Fds.end());
      close(client);
      close(destination);
    });
  }
}

}  // namespace fakeforwarding
