/*
 * Computes MD5 digests step by step. Md5Update buffers input in a 64-byte block and runs Transform
 * on each full block. Md5Final appends padding and the bit length through Md5Update, then copies
 * the state out as the digest. The final flag blocks later updates and gates hex output, so the
 * call order is Init, any number of Updates, Final, then GetHex.
 */
#include "foundation/jexxmd5.h"

#include <cstring>

namespace {

// Per-step left rotations and the additive constants floor(abs(sin(i + 1)) * 2^32).
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n always comes from kShift (4..23), so neither shift is by 32.
constexpr uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void Transform(uint32_t state[4], const uint8_t *block) {
  uint32_t m[16];
  // Words are read little-endian regardless of the host's byte order.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 |
           uint32_t{block[4 * i + 2]} << 16 | uint32_t{block[4 * i + 3]} << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // g picks the message word for step i; each later round visits all 16 words in a permuted
      // order.
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    const uint32_t next = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    // Shifts the registers one place so that next becomes b; after 64 steps they are added into
    // state.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Init(Md5Context &context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  context.byteCount = 0;
  std::memset(context.block, 0, sizeof context.block);
  std::memset(context.digest, 0, sizeof context.digest);
  context.final = false;
}

void Md5Update(Md5Context &context, const void *bytes, size_t count) {
  if (context.final || count == 0) return;
  const auto *p = static_cast<const uint8_t *>(bytes);
  // The count of bytes already buffered, taken before byteCount grows.
  size_t used = context.byteCount % 64;
  context.byteCount += count;
  if (used != 0) {
    const size_t take = count < 64 - used ? count : 64 - used;
    std::memcpy(context.block + used, p, take);
    p += take;
    count -= take;
    used += take;
    // Still short of 64 bytes: the input is all buffered and no block is ready.
    if (used < 64) return;
    Transform(context.state, context.block);
  }
  // Full blocks are hashed straight from the caller's memory; the tail of under 64 bytes stays in
  // block.
  for (; count >= 64; p += 64, count -= 64) Transform(context.state, p);
  std::memcpy(context.block, p, count);
}

void Md5Final(Md5Context &context) {
  if (context.final) return;
  // Taken before the padding below adds to byteCount.
  const uint64_t bits = context.byteCount * 8;
  uint8_t pad[72] = {0x80};
  const size_t used = context.byteCount % 64;
  // Pads so the length fills the last 8 bytes of a block. With used = 10 it adds 46 bytes (10 + 46
  // = 56); with used = 60 it adds 60, reaching 120 = 64 + 56. At most 64 bytes, so pad is large
  // enough.
  const size_t padBytes = (used < 56 ? 56 : 120) - used;
  Md5Update(context, pad, padBytes);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  Md5Update(context, length, sizeof length);
  // Each state word is written out low byte first.
  for (int i = 0; i < 16; ++i) context.digest[i] = uint8_t(context.state[i / 4] >> (8 * (i % 4)));
  context.final = true;
}

void Md5GetHex(const Md5Context &context, char *out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (!context.final) {
    out[0] = '\0';
    return;
  }
  for (size_t i = 0; i < kMd5DigestBytes; ++i) {
    out[2 * i] = kDigits[context.digest[i] >> 4];
    out[2 * i + 1] = kDigits[context.digest[i] & 15];
  }
  out[2 * kMd5DigestBytes] = '\0';
}
