#include "tests/support/fakeresolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tests/support/sockettest.h"

namespace fakeresolver {
namespace {

// A query for "a.test" with id 0x1234 and recursion desired, of the type given.
std::string Query(const std::string &type) {
  return testhex::Text("1234 0100 0001 0000 0000 0000 01 61 04 74657374 00" + type + "0001");
}

TEST(FakeResolverWire, GoldenReplies) {
  const Ipv4 address{10, 1, 2, 3};
  EXPECT_EQ(testhex::Hex(MakeReply(Query("0001"), address)),
            testhex::Hex(testhex::Text("1234 8180 0001 0001 0000 0000 01 61 04 74657374 00 0001 0001"
                                       "c00c 0001 0001 0000003c 0004 0a010203")));
  // AAAA: the question alone, no record.
  EXPECT_EQ(testhex::Hex(MakeReply(Query("001c"), address)),
            testhex::Hex(testhex::Text("1234 8180 0001 0000 0000 0000 01 61 04 74657374 00 001c 0001")));
  // An extra record after the question (as EDNS adds) is not echoed.
  EXPECT_EQ(MakeReply(Query("0001") + testhex::Text("00 0029 1000 00000000 0000"), address),
            MakeReply(Query("0001"), address));

  const struct {
    const char *name;
    std::string query;
  } refused[] = {
      {"shorter than a header", testhex::Text("1234 0100 0001")},
      {"a response", testhex::Text("1234 8100 0001 0000 0000 0000 01 61 00 0001 0001")},
      {"not a standard query", testhex::Text("1234 2900 0001 0000 0000 0000 01 61 00 0001 0001")},
      {"two questions", testhex::Text("1234 0100 0002 0000 0000 0000 01 61 00 0001 0001")},
      {"a name without its end", testhex::Text("1234 0100 0001 0000 0000 0000 05 61")},
      {"a compressed name", testhex::Text("1234 0100 0001 0000 0000 0000 c00c 0001 0001")},
      {"no type and class", testhex::Text("1234 0100 0001 0000 0000 0000 01 61 00 00")},
  };
  for (const auto &c : refused) EXPECT_EQ(MakeReply(c.query, address), "") << c.name;
}

// The C library's resolver reads the replies: a name it looks up through the server gets the
// server's address.
TEST(FakeResolver, TheSystemResolverTakesItsAnswers) {
  FakeResolver server({10, 1, 2, 3}, 0);
  ASSERT_TRUE(server.IsReady());
  const sockettest::ResolverOverride resolver(server.Address());
  ASSERT_TRUE(resolver.Active());
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  ASSERT_EQ(getaddrinfo("anything.test", nullptr, &hints, &found), 0);
  ASSERT_NE(found, nullptr);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  EXPECT_EQ(std::string(text), "10.1.2.3");
  EXPECT_GE(server.Answered(), 1);
}

}  // namespace
}  // namespace fakeresolver
