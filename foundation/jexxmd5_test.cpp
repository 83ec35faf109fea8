/*
 * Tests the MD5 functions through the same Init, Update, Final, GetHex sequence a caller uses. The
 * checks cover known digests, digests that do not depend on how input is split across Update
 * calls, and the effects of the final flag.
 */
#include "foundation/jexxmd5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hashes the whole text in one Update call and returns its hex text.
std::string HexOf(const std::string &text) {
  Md5Context context;
  Md5Init(context);
  Md5Update(context, text.data(), text.size());
  Md5Final(context);
  char hex[kMd5HexBufferBytes];
  Md5GetHex(context, hex);
  return hex;
}

struct Md5Vector {
  const char *text;
  const char *digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const auto &v : kVectors) EXPECT_EQ(HexOf(v.text), v.digest) << '"' << v.text << '"';
}

// Padding crosses a block boundary at 56 bytes; buffering crosses one at every split point.
TEST(Md5, AnySplitOfTheInputGivesTheSameDigest) {
  // Lengths around 56 and 64 bytes send padding and buffering down both branches; 130 covers two
  // full blocks plus a tail.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 130u}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    const std::string whole = HexOf(text);
    // A split of 0, or equal to length, makes one Update empty, and that call returns at once.
    for (size_t split = 0; split <= length; ++split) {
      Md5Context context;
      Md5Init(context);
      Md5Update(context, text.data(), split);
      Md5Update(context, text.data() + split, length - split);
      Md5Final(context);
      char hex[kMd5HexBufferBytes];
      Md5GetHex(context, hex);
      ASSERT_EQ(std::string(hex), whole) << length << " split at " << split;
    }
  }
}

TEST(Md5, HexIsEmptyBeforeFinalAndFinalIsOnceOnly) {
  Md5Context context;
  Md5Init(context);
  Md5Update(context, "abc", 3);
  char hex[kMd5HexBufferBytes] = "x";
  Md5GetHex(context, hex);
  // Before Final the output is the empty text, overwriting the "x".
  EXPECT_STREQ(hex, "");
  Md5Final(context);
  Md5Final(context);
  // Ignored after Final, so the digest stays that of "abc".
  Md5Update(context, "more", 4);
  Md5GetHex(context, hex);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
