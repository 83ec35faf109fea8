// A name server for tests, on UDP port 53 of a loopback address of its own (127.53.x.y, so that
// test programs that run at once do not meet): it answers an A query for any name with one
// address and any other query with no record, each after a delay of its own. A hook runs on the
// server's thread right after each answer leaves, for tests that act at the moment a lookup
// ends. Point a thread's resolver at it with sockettest::ResolverOverride(Address()). Needs root
// for the port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "platform/threadsafety.h"

namespace fakeresolver {

inline constexpr uint16_t kNameServerPort = 53;
using Ipv4 = std::array<uint8_t, 4>;

// The reply to a query: its id and question, the flags of a recursive answer (QR, its RD, RA),
// and for a query of type A, class IN, one answer record that points at the question's name,
// with a TTL of 60 s and the address. "" for bytes that are not a query of one question with a
// well-formed name.
std::string MakeReply(const std::string &query, const Ipv4 &address);

class FakeResolver {
 public:
  FakeResolver(const Ipv4 &answer, int delayMillis);
  ~FakeResolver();
  FakeResolver(const FakeResolver &) = delete;
  FakeResolver &operator=(const FakeResolver &) = delete;

  // False when it could not listen (the reason went to standard error).
  bool IsReady() const { return m_Fd >= 0; }
  // The address it serves on, as resolv.conf names a server.
  const std::string &Address() const { return m_Address; }
  // The answers sent so far. One counts from just before it leaves, so a thread that has received
  // an answer, or seen what it led to, always finds it counted.
  int Answered() const { return m_Answered.load(); }
  // The hook runs after each answer; null for none. Any thread.
  void SetAnswerHook(std::function<void()> hook);

 private:
  void Serve();

  const Ipv4 m_Answer;
  const int m_DelayMillis;
  int m_Fd = -1;
  std::string m_Address;
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Answered{0};
  platform::Mutex m_HookMutex;
  std::function<void()> m_Hook GUARDED_BY(m_HookMutex);
  std::thread m_Thread;
};

}  // namespace fakeresolver
