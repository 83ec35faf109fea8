/*
 * Builds DNS replies from raw query bytes and serves them from a UDP socket bound to a random
 * 127.53.x.y address on the name server port. The constructor tries up to kBindTries random
 * addresses and retries only when an address is already in use; on success it starts Serve on its
 * own thread. Serve polls in kPollMillis steps so that the destructor's stop flag is seen before
 * the join. Each reply waits the configured delay, is counted, and is sent, and then the hook runs
 * under its mutex.
 */
#include "tests/support/fakeresolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace fakeresolver {

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kMaxNameBytes = 255;
constexpr uint8_t kMaxLabelBytes = 63;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagRecursionDesired = 0x0100;
constexpr uint16_t kFlagRecursionAvailable = 0x0080;
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
// A compression pointer (top two bits set) to offset 12, where the question's name begins right
// after the header, so the answer reuses that name.
constexpr uint16_t kPointerToQuestion = 0xC000 | kHeaderBytes;
constexpr uint32_t kTtlSeconds = 60;
// Datagrams longer than this are cut short by recvfrom.
constexpr size_t kMaxDatagram = 512;
constexpr int kPollMillis = 100;
constexpr int kBindTries = 20;
constexpr uint8_t kSecondOctet = 53;

// Big-endian, as DNS fields are; the caller must ensure at + 1 is in range.
uint16_t Read16(const std::string &bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]));
}

void Append16(std::string *bytes, uint16_t value) {
  bytes->push_back(static_cast<char>(value >> 8));
  bytes->push_back(static_cast<char>(value & 0xFF));
}

// The end of the question's name (after its zero byte), or 0 when it is not well formed.
size_t NameEnd(const std::string &query) {
  size_t at = kHeaderBytes;
  while (at < query.size()) {
    const uint8_t length = static_cast<uint8_t>(query[at]);
    // The length counts every length byte and the final zero. For example, a.test is 1 a 4 test 0:
    // it ends at offset 20, which is 8 bytes from 12, within 255.
    if (length == 0) return at + 1 - kHeaderBytes <= kMaxNameBytes ? at + 1 : 0;
    // Lengths above 63 include the 0xC0 pointer form, so compressed names are refused.
    if (length > kMaxLabelBytes) return 0;
    at += 1 + length;
  }
  return 0;
}

}  // namespace

std::string MakeReply(const std::string &query, const Ipv4 &address) {
  if (query.size() < kHeaderBytes) return "";
  const uint16_t flags = Read16(query, 2);
  // Responses, any opcode other than a standard query, and any question count other than one are
  // refused.
  if ((flags & (kFlagResponse | kOpcodeMask)) != 0 || Read16(query, 4) != 1) return "";
  const size_t nameEnd = NameEnd(query);
  // Four bytes of type and class follow the name.
  const size_t questionEnd = nameEnd + 4;
  if (nameEnd == 0 || questionEnd > query.size()) return "";
  // Other types or classes get the question back with zero answers instead of no reply.
  const bool answered = Read16(query, nameEnd) == kTypeA && Read16(query, nameEnd + 2) == kClassIn;

  std::string reply = query.substr(0, 2);
  // Only the RD bit is copied from the query; with RD set the flags come to 0x8180.
  Append16(&reply, kFlagResponse | (flags & kFlagRecursionDesired) | kFlagRecursionAvailable);
  Append16(&reply, 1);
  Append16(&reply, answered ? 1 : 0);
  Append16(&reply, 0);
  Append16(&reply, 0);
  // Only the question is echoed. Records past questionEnd, such as EDNS's, are dropped, which
  // matches the zero counts written above.
  reply += query.substr(kHeaderBytes, questionEnd - kHeaderBytes);
  if (answered) {
    Append16(&reply, kPointerToQuestion);
    Append16(&reply, kTypeA);
    Append16(&reply, kClassIn);
    // The TTL is written as two 16-bit halves, so 60 becomes 0000 003c.
    Append16(&reply, static_cast<uint16_t>(kTtlSeconds >> 16));
    Append16(&reply, static_cast<uint16_t>(kTtlSeconds & 0xFFFF));
    Append16(&reply, static_cast<uint16_t>(address.size()));
    reply.append(reinterpret_cast<const char *>(address.data()), address.size());
  }
  return reply;
}

FakeResolver::FakeResolver(const Ipv4 &answer, int delayMillis) : m_Answer(answer), m_DelayMillis(delayMillis) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> octet(1, 254);
  // The last two octets are random, and the loop stops at the first bind that succeeds.
  for (int attempt = 0; attempt < kBindTries && m_Fd < 0; ++attempt) {
    const std::string address = "127." + std::to_string(kSecondOctet) + "." + std::to_string(octet(random)) + "." +
                                std::to_string(octet(random));
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kNameServerPort);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0) {
      m_Fd = fd;
      m_Address = address;
      break;
    }
    // errno is saved before close can change it.
    const int err = errno;
    if (fd >= 0) close(fd);
    // Only an address in use is worth another try. Any other error, such as lacking permission for
    // port 53, ends setup with m_Fd still -1 and no thread.
    if (err != EADDRINUSE) {
      std::fprintf(stderr, "fake resolver: bind(%s:%u): %s\n", address.c_str(), unsigned{kNameServerPort},
                   strerror(err));
      return;
    }
  }
  if (m_Fd < 0) {
    std::fprintf(stderr, "fake resolver: no free loopback address\n");
    return;
  }
  // Started last, once m_Fd and m_Address are set, because Serve reads m_Fd.
  m_Thread = std::thread([this] { Serve(); });
}

FakeResolver::~FakeResolver() {
  // Serve checks the flag at least every kPollMillis, so the join waits about one poll step plus
  // any reply delay in progress.
  m_Stop = true;
  if (m_Thread.joinable()) m_Thread.join();
  if (m_Fd >= 0) close(m_Fd);
}

void FakeResolver::SetAnswerHook(std::function<void()> hook) {
  platform::MutexLock lock(m_HookMutex);
  m_Hook = std::move(hook);
}

void FakeResolver::Serve() {
  while (!m_Stop) {
    pollfd entry{m_Fd, POLLIN, 0};
    // Timeouts and errors both loop back to check m_Stop.
    if (poll(&entry, 1, kPollMillis) <= 0) continue;
    char buffer[kMaxDatagram];
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // MSG_DONTWAIT keeps a spurious wake-up from blocking the thread past a stop.
    const ssize_t n = recvfrom(m_Fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&peer),
                               &peerLength);
    if (n <= 0) continue;
    const std::string reply = MakeReply(std::string(buffer, static_cast<size_t>(n)), m_Answer);
    // A malformed query gets no reply at all.
    if (reply.empty()) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_DelayMillis));
    // Counted before it leaves: the asker may act on the answer before this thread runs again.
    ++m_Answered;
    if (sendto(m_Fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&peer), peerLength) < 0) {
      // A reply that failed to send is taken out of the count again.
      --m_Answered;
      continue;
    }
    // The hook runs under the mutex, so SetAnswerHook waits until a running hook has finished.
    platform::MutexLock lock(m_HookMutex);
    if (m_Hook) m_Hook();
  }
}

}  // namespace fakeresolver
