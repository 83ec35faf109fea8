#include "foundation/jexxdes.h"

#include <cstring>

namespace {

// The eight S-boxes, each four rows of sixteen.
constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8, 15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3, 8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The permutation P of the round function's output (bit numbers from 1, most significant first).
constexpr uint8_t kPermP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Permuted choice 1 (key bits into C and D) and 2 (C and D into a round key).
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The halves are kept rotated left by one bit during the rounds: then the expansion E of
// every S-box's six input bits is a plain shift and mask of the half (or of it rotated by
// four). Each table combines one S-box with P and that rotation.
struct SpTables {
  uint32_t box[8][64];
};

constexpr SpTables MakeSpTables() {
  SpTables sp{};
  for (int b = 0; b < 8; ++b)
    for (int x = 0; x < 64; ++x) {
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 15;
      const uint32_t raw = uint32_t{kSBox[b][row * 16 + col]} << (28 - 4 * b);
      uint32_t permuted = 0;
      for (int j = 0; j < 32; ++j)
        if ((raw >> (32 - kPermP[j])) & 1) permuted |= 1u << (31 - j);
      sp.box[b][x] = Rotl(permuted, 1);
    }
  return sp;
}

constexpr SpTables kSp = MakeSpTables();

uint32_t LoadBe32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void StoreBe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Swaps the bits of b under mask with the bits of a under mask << n.
inline void PermOp(uint32_t &a, uint32_t &b, int n, uint32_t mask) {
  const uint32_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

// Round keys: the 48 bits of each round as eight 6-bit groups, the odd groups (S-boxes 1, 3,
// 5, 7) in the first word and the even ones in the second, one group per byte, so that the
// round function needs no shifting of the key. Deciphering takes the rounds in reverse.
void MakeSchedule(const uint8_t *key, uint32_t *work, bool decipher) {
  const uint64_t k = uint64_t{LoadBe32(key)} << 32 | LoadBe32(key + 4);
  uint32_t c = 0;
  uint32_t d = 0;
  for (int i = 0; i < 28; ++i) {
    c = c << 1 | uint32_t((k >> (64 - kPc1[i])) & 1);
    d = d << 1 | uint32_t((k >> (64 - kPc1[i + 28])) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kKeyShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    const uint64_t cd = uint64_t{c} << 28 | d;
    uint64_t sub = 0;
    for (int j = 0; j < 48; ++j) sub = sub << 1 | ((cd >> (56 - kPc2[j])) & 1);
    uint32_t group[8];
    for (int j = 0; j < 8; ++j) group[j] = uint32_t(sub >> (42 - 6 * j)) & 63;
    const int slot = 2 * (decipher ? 15 - round : round);
    work[slot] = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
    work[slot + 1] = group[1] << 24 | group[3] << 16 | group[5] << 8 | group[7];
  }
}

inline uint32_t RoundFunction(uint32_t half, const uint32_t *roundKey) {
  uint32_t w = Rotl(half, 28) ^ roundKey[0];
  uint32_t f = kSp.box[6][w & 63] | kSp.box[4][(w >> 8) & 63] | kSp.box[2][(w >> 16) & 63] |
               kSp.box[0][(w >> 24) & 63];
  w = half ^ roundKey[1];
  f |= kSp.box[7][w & 63] | kSp.box[5][(w >> 8) & 63] | kSp.box[3][(w >> 16) & 63] |
       kSp.box[1][(w >> 24) & 63];
  return f;
}

// Initial permutation; leaves both halves rotated left by one bit for the rounds.
inline void InitialPermutation(const uint8_t *in, uint32_t &l, uint32_t &r) {
  l = LoadBe32(in);
  r = LoadBe32(in + 4);
  PermOp(l, r, 4, 0x0f0f0f0f);
  PermOp(l, r, 16, 0x0000ffff);
  PermOp(r, l, 2, 0x33333333);
  PermOp(r, l, 8, 0x00ff00ff);
  PermOp(l, r, 1, 0x55555555);
  l = Rotl(l, 1);
  r = Rotl(r, 1);
}

// The last round's halves go out swapped, through the inverse initial permutation.
inline void FinalPermutation(uint32_t l, uint32_t r, uint8_t *out) {
  uint32_t a = Rotl(r, 31);
  uint32_t b = Rotl(l, 31);
  PermOp(a, b, 1, 0x55555555);
  PermOp(b, a, 8, 0x00ff00ff);
  PermOp(b, a, 2, 0x33333333);
  PermOp(a, b, 16, 0x0000ffff);
  PermOp(a, b, 4, 0x0f0f0f0f);
  StoreBe32(out, a);
  StoreBe32(out + 4, b);
}

void CryptBlocks(const uint32_t *schedule, uint8_t *data, int64_t count) {
  uint32_t ks[kDesWorkWords];
  std::memcpy(ks, schedule, sizeof ks);
  // Two blocks at a time: their rounds are independent, so the table look-ups overlap.
  for (; count >= 2; count -= 2, data += 2 * kDesBlockBytes) {
    uint32_t l0, r0, l1, r1;
    InitialPermutation(data, l0, r0);
    InitialPermutation(data + kDesBlockBytes, l1, r1);
    for (int k = 0; k < kDesWorkWords; k += 4) {
      l0 ^= RoundFunction(r0, ks + k);
      l1 ^= RoundFunction(r1, ks + k);
      r0 ^= RoundFunction(l0, ks + k + 2);
      r1 ^= RoundFunction(l1, ks + k + 2);
    }
    FinalPermutation(l0, r0, data);
    FinalPermutation(l1, r1, data + kDesBlockBytes);
  }
  if (count == 1) {
    uint32_t l, r;
    InitialPermutation(data, l, r);
    for (int k = 0; k < kDesWorkWords; k += 4) {
      l ^= RoundFunction(r, ks + k);
      r ^= RoundFunction(l, ks + k + 2);
    }
    FinalPermutation(l, r, data);
  }
}

int DesBlocks(uint32_t *work, const uint8_t *key, uint8_t *data, int64_t count, bool decipher) {
  if (work == nullptr || key == nullptr || data == nullptr || count <= 0) return 0;
  MakeSchedule(key, work, decipher);
  CryptBlocks(work, data, count);
  return 1;
}

}  // namespace

int DesEncryptBlocks(uint32_t *work, const uint8_t *key, uint8_t *data, int64_t count) {
  return DesBlocks(work, key, data, count, false);
}

int DesDecryptBlocks(uint32_t *work, const uint8_t *key, uint8_t *data, int64_t count) {
  return DesBlocks(work, key, data, count, true);
}
