// MD5 message digests (RFC 1321) and their hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kMd5DigestBytes = 16;
// A digest as hexadecimal text: 32 lower-case digits and a zero byte.
inline constexpr size_t kMd5HexBufferBytes = 2 * kMd5DigestBytes + 1;

// One digest in progress. Owned by its caller; not shared between threads without a lock.
struct Md5Context {
  uint32_t state[4];
  uint64_t byteCount;
  uint8_t block[64];
  uint8_t digest[kMd5DigestBytes];
  bool final;
};

// Starts a digest.
void Md5Init(Md5Context &context);

// Adds count bytes; ignored once the context is final. bytes may be null only when count is 0.
void Md5Update(Md5Context &context, const void *bytes, size_t count);

// Pads and finishes the digest; a second call does nothing.
void Md5Final(Md5Context &context);

// Writes the digest as 32 lower-case hexadecimal digits and a zero byte into out
// (kMd5HexBufferBytes bytes); before Md5Final, the empty text. Needs no allocation, so it cannot fail.
void Md5GetHex(const Md5Context &context, char *out);
