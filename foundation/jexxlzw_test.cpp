#include "foundation/jexxlzw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"
#include "tests/support/hex.h"

namespace {

std::string Bytes(CJexXStream &stream) {
  return std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
}

void Fill(CJexXStream &stream, const std::string &bytes) {
  ASSERT_TRUE(stream.SetSize(0));
  if (!bytes.empty()) {
    ASSERT_EQ(stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  }
}

std::string FromHex(const std::string &hex) {
  const auto bytes = testhex::Bytes(hex);
  return std::string(bytes.begin(), bytes.end());
}

std::string ToHex(const std::string &bytes) {
  return testhex::Hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// A password that makes the DES key exactly key, whatever the fill byte in force.
std::vector<uint8_t> PasswordForKey(const std::string &keyHex) {
  auto key = testhex::Bytes(keyHex);
  for (auto &b : key) b ^= GetCipherFill();
  return key;
}

struct Coded {
  int result;
  std::string bytes;
  bool excess = false;  // Decompress: HasExcessCodes
};

Coded Compress(const std::string &data, int mode, const std::vector<uint8_t> &password = {},
               CJexXIntLock *cancel = nullptr) {
  CJexXStream source, destination;
  Fill(source, data);
  CJexXLZW lzw;
  if (!password.empty()) lzw.SetPassword(password.data(), password.size());
  const int result = lzw.Compress(&source, &destination, mode, cancel);
  return {result, Bytes(destination)};
}

Coded Decompress(const std::string &container, const std::vector<uint8_t> &password = {},
                 CJexXIntLock *cancel = nullptr) {
  CJexXStream source, destination;
  Fill(source, container);
  CJexXLZW lzw;
  if (!password.empty()) lzw.SetPassword(password.data(), password.size());
  const int result = lzw.Decompress(&source, &destination, cancel);
  EXPECT_EQ(Bytes(source), container) << "the caller's container must stay untouched";
  return {result, Bytes(destination), lzw.HasExcessCodes()};
}

// Header of a plain container made by the writer: magic, width 13, the length, mode.
std::string Header(uint64_t length, int mode) {
  std::string h = FromHex("4c5a574330310000 0d00000000000000");
  for (int i = 0; i < 8; ++i) h += static_cast<char>(length >> (8 * i));
  h += static_cast<char>(mode);
  h += std::string(7, '\0');
  return h;
}

// Plain containers, golden bytes. ABABABA: literal A (0 01000001), literal B (0 01000010),
// code 257 (1 001), code 259 (1 011, read while it is being defined), the end code (1 000).
TEST(CJexXLZW, GoldenPlainContainers) {
  const struct {
    std::string data;
    std::string payloadHex;
  } cases[] = {
      {"", "80"},
      {"A", "20c0"},
      {"ABABABA", "2090a6e0"},
  };
  for (const auto &c : cases) {
    const Coded packed = Compress(c.data, kLzwModePlain);
    ASSERT_EQ(packed.result, kLzwOk) << c.data;
    EXPECT_EQ(ToHex(packed.bytes), ToHex(Header(c.data.size(), 0) + FromHex(c.payloadHex))) << c.data;
    const Coded unpacked = Decompress(packed.bytes);
    EXPECT_EQ(unpacked.result, kLzwOk) << c.data;
    EXPECT_EQ(unpacked.bytes, c.data);
  }
}

// Mode 1: the payload is zero-padded to 8 bytes and enciphered under the key; the header
// stays plain. The enciphered blocks were computed with an independent DES-ECB tool.
TEST(CJexXLZW, GoldenEncipheredContainers) {
  const auto password = PasswordForKey("0123456789abcdef");
  const struct {
    std::string data;
    std::string payloadHex;
  } cases[] = {
      {"", "caee534c523e1e79"},         // DES(80 00 00 00 00 00 00 00)
      {"ABABABA", "b7b43f7ad3f4ffe5"},  // DES(20 90 a6 e0 00 00 00 00)
  };
  for (const auto &c : cases) {
    const Coded packed = Compress(c.data, kLzwModeDes, password);
    ASSERT_EQ(packed.result, kLzwOk);
    EXPECT_EQ(ToHex(packed.bytes), ToHex(Header(c.data.size(), 1) + FromHex(c.payloadHex)));
    const Coded unpacked = Decompress(packed.bytes, password);
    EXPECT_EQ(unpacked.result, kLzwOk);
    EXPECT_EQ(unpacked.bytes, c.data);
  }
}

// The key folds every password byte in at position i mod 8 over the fill byte.
TEST(CJexXLZW, PasswordFoldsIntoEightKeyBytes) {
  const std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> b = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
  std::vector<uint8_t> ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  std::vector<uint8_t> folded = a;
  for (size_t i = 0; i < b.size(); ++i) folded[i % 8] ^= b[i];
  const std::string data = "folding";
  EXPECT_EQ(Compress(data, kLzwModeDes, ab).bytes, Compress(data, kLzwModeDes, folded).bytes);
  EXPECT_NE(Compress(data, kLzwModeDes, a).bytes, Compress(data, kLzwModeDes, folded).bytes);
  // No password: the key is eight fill bytes.
  const std::vector<uint8_t> zeros(8, 0);
  EXPECT_EQ(Compress(data, kLzwModeDes).bytes, Compress(data, kLzwModeDes, zeros).bytes);
}

std::string RandomBytes(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(rng() % static_cast<uint32_t>(alphabet));
  return s;
}

// Sources that fill the 13-bit dictionary many times (resets), that grow the width to 13,
// and long runs whose strings come close to the table's size.
TEST(CJexXLZW, RoundTripsThroughWidthGrowthAndDictionaryResets) {
  const struct {
    const char *name;
    std::string data;
  } cases[] = {
      {"random bytes", RandomBytes(300000, 1, 256)},
      {"four letters", RandomBytes(300000, 2, 4)},
      {"one byte run", std::string(2000000, 'z')},
      {"ramp", [] {
         std::string s;
         for (int i = 0; i < 200000; ++i) s += static_cast<char>(i % 251);
         return s;
       }()},
  };
  for (const auto &c : cases)
    for (int mode : {0, 1}) {
      const Coded packed = Compress(c.data, mode);
      ASSERT_EQ(packed.result, kLzwOk) << c.name;
      const Coded unpacked = Decompress(packed.bytes);
      ASSERT_EQ(unpacked.result, kLzwOk) << c.name << " mode " << mode;
      EXPECT_TRUE(unpacked.bytes == c.data) << c.name << " mode " << mode;
      EXPECT_FALSE(unpacked.excess) << c.name << " mode " << mode;
    }
}

// Every way the source can end around the first reset: the dictionary filling at the last
// byte, at the end code, or one code before. The window is where this source's first reset
// falls (the container shrinks there, as the codes become short again).
TEST(CJexXLZW, RoundTripsForEveryEndingAroundTheFirstReset) {
  const std::string source = RandomBytes(8440, 6, 256);
  EXPECT_LT(Compress(source.substr(0, 8412), kLzwModePlain).bytes.size(),
            Compress(source.substr(0, 8411), kLzwModePlain).bytes.size());
  for (size_t n = 8380; n <= source.size(); ++n) {
    const std::string data = source.substr(0, n);
    const Coded unpacked = Decompress(Compress(data, kLzwModePlain).bytes);
    ASSERT_EQ(unpacked.result, kLzwOk) << n;
    ASSERT_TRUE(unpacked.bytes == data) << n;
    ASSERT_FALSE(unpacked.excess) << n;
  }
}

// A width-w container of literals only, without an end code: the literals decode at any width
// and the decoder starts a new block after every 2^w - 257 codes.
std::string LiteralContainer(int width, const std::string &data) {
  std::string c = Header(data.size(), 0);
  c[8] = static_cast<char>(width);
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char b : data) {
    bits = bits << 9 | b;
    count += 9;
    while (count >= 8) {
      count -= 8;
      c += static_cast<char>(bits >> count);
    }
  }
  if (count > 0) c += static_cast<char>(bits << (8 - count));
  return c;
}

TEST(CJexXLZW, ReadsEveryWidthFromNineToFifteen) {
  const std::string data = RandomBytes(3000, 3, 256);
  for (int width = kLzwMinWidth; width <= kLzwMaxWidth; ++width) {
    const Coded unpacked = Decompress(LiteralContainer(width, data));
    EXPECT_EQ(unpacked.result, kLzwOk) << width;
    EXPECT_TRUE(unpacked.bytes == data) << width;
  }
}

std::string WithByte(std::string s, size_t at, uint8_t value) {
  s[at] = static_cast<char>(value);
  return s;
}

std::string WithLength(std::string s, int64_t length) {
  for (int i = 0; i < 8; ++i) s[16 + i] = static_cast<char>(static_cast<uint64_t>(length) >> (8 * i));
  return s;
}

// Hand-made broken containers and the result each gives, with the bytes it may produce and
// whether codes went on past the recorded length (output cut short of what they give).
struct BrokenCase {
  std::string name;
  std::string container;
  int result;
  std::string output;
  bool excess = false;
};

std::vector<BrokenCase> BrokenContainers() {
  const std::string abab = Compress("ABABABA", kLzwModePlain).bytes;
  const std::string enciphered = Compress("ABABABA", kLzwModeDes).bytes;
  std::vector<BrokenCase> cases = {
      {"empty input", "", kLzwInvalid, ""},
      {"31 header bytes", abab.substr(0, 31), kLzwInvalid, ""},
      {"width 8", WithByte(abab, 8, 8), kLzwInvalid, ""},
      {"width 16", WithByte(abab, 8, 16), kLzwInvalid, ""},
      {"width 0", WithByte(abab, 8, 0), kLzwInvalid, ""},
      {"mode 1, 31 payload bytes", enciphered.substr(0, 32) + std::string(31, 'x'), kLzwFailed, ""},
      {"mode 1, no payload", enciphered.substr(0, 32), kLzwFailed, ""},
      {"mode 1, 7 payload bytes", enciphered.substr(0, 39), kLzwFailed, ""},
      {"mode 2 is read as plain", WithByte(abab, 24, 2), kLzwOk, "ABABABA"},
      {"recorded length shorter, inside a code's string", WithLength(abab, 5), kLzwOk, "ABABA", true},
      {"recorded length shorter, at a code's end", WithLength(abab, 4), kLzwOk, "ABAB", true},
      {"recorded length 0", WithLength(abab, 0), kLzwOk, "", true},
      {"recorded length exact", abab, kLzwOk, "ABABABA"},
      {"recorded length longer", WithLength(abab, 10), kLzwFailed, "ABABABA"},
      {"recorded length negative", WithLength(abab, -1), kLzwInvalid, ""},
      {"recorded length above the cap", WithLength(abab, kLzwMaxUncompressedLength + 1),
       kLzwInvalid, ""},
      {"truncated code stream", abab.substr(0, 34), kLzwFailed, "A"},
      {"end code first, length recorded", Header(3, 0) + FromHex("80"), kLzwFailed, ""},
      {"end code first, length 0", Header(0, 0) + FromHex("80"), kLzwOk, ""},
      // The first code, 1 01 with n = 2, is the dictionary code 257: nothing is defined yet.
      {"dictionary code at the start", Header(3, 0) + FromHex("a0"), kLzwInvalid, ""},
      // Literal A (0 01000001), then 1 10 = 258 while the next code to define is 257.
      {"code not yet defined", Header(3, 0) + FromHex("20e0"), kLzwInvalid, "A"},
  };
  for (int i = 0; i < 7; ++i)
    cases.push_back({"magic byte " + std::to_string(i),
                     WithByte(abab, static_cast<size_t>(i), static_cast<uint8_t>(abab[i] ^ 0x20)),
                     kLzwInvalid, ""});
  return cases;
}

TEST(CJexXLZW, BrokenContainersGiveTheirResultCodes) {
  for (const auto &c : BrokenContainers()) {
    const Coded unpacked = Decompress(c.container);
    EXPECT_EQ(unpacked.result, c.result) << c.name;
    EXPECT_EQ(unpacked.bytes, c.output) << c.name;
    EXPECT_EQ(unpacked.excess, c.excess) << c.name;
  }
}

// The expansion handed out in pieces of at most `piece` bytes, as a reader that never holds it
// whole takes it.
Coded ExpandInPieces(const std::string &container, size_t piece, const std::vector<uint8_t> &password = {}) {
  CJexXLZW lzw;
  if (!password.empty()) lzw.SetPassword(password.data(), password.size());
  Coded out{lzw.BeginExpand(reinterpret_cast<const uint8_t *>(container.data()), container.size()), ""};
  std::vector<uint8_t> buffer(piece);
  while (out.result == kLzwOk && !lzw.IsExpandFinished()) {
    size_t count = piece + 1;
    out.result = lzw.ExpandNext(buffer.data(), piece, &count, nullptr);
    EXPECT_LE(count, piece);
    out.bytes.append(reinterpret_cast<const char *>(buffer.data()), std::min(count, piece));
  }
  out.excess = lzw.HasExcessCodes();
  return out;
}

// Piece by piece, whatever the piece size, an expansion gives exactly the bytes, the result and the
// excess flag of the whole-block expansion: for the golden containers, random data of every kind
// the round trips use, and every broken container.
TEST(CJexXLZW, ExpandingInPiecesGivesWhatTheWholeBlockGives) {
  const auto password = PasswordForKey("0123456789abcdef");
  struct Container {
    std::string name;
    std::string bytes;
    std::vector<uint8_t> password;
  };
  std::vector<Container> containers = {
      {"golden plain, empty", Header(0, 0) + FromHex("80"), {}},
      {"golden plain, A", Header(1, 0) + FromHex("20c0"), {}},
      {"golden plain, ABABABA", Header(7, 0) + FromHex("2090a6e0"), {}},
      {"golden enciphered, empty", Header(0, 1) + FromHex("caee534c523e1e79"), password},
      {"golden enciphered, ABABABA", Header(7, 1) + FromHex("b7b43f7ad3f4ffe5"), password},
  };
  const struct {
    const char *name;
    std::string data;
  } sources[] = {
      {"random bytes", RandomBytes(300000, 11, 256)},
      {"four letters", RandomBytes(300000, 12, 4)},
      {"one byte run", std::string(2000000, 'z')},
      {"a literal ending right at a reset", RandomBytes(8412, 6, 256)},
  };
  for (const auto &source : sources)
    for (int mode : {0, 1})
      containers.push_back({std::string(source.name) + " mode " + std::to_string(mode),
                            Compress(source.data, mode, password).bytes, password});
  for (const auto &broken : BrokenContainers()) containers.push_back({"broken: " + broken.name, broken.container, {}});
  for (const auto &c : containers) {
    const Coded whole = Decompress(c.bytes, c.password);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      const Coded pieces = ExpandInPieces(c.bytes, piece, c.password);
      EXPECT_EQ(pieces.result, whole.result) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(pieces.bytes == whole.bytes) << c.name << ", pieces of " << piece << ": " << pieces.bytes.size()
                                               << " bytes, the whole block " << whole.bytes.size();
      EXPECT_EQ(pieces.excess, whole.excess) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(CJexXLZW, NullStreamsAreRefused) {
  CJexXStream stream;
  CJexXLZW lzw;
  EXPECT_EQ(lzw.Compress(nullptr, &stream, 0, nullptr), kLzwInvalid);
  EXPECT_EQ(lzw.Compress(&stream, nullptr, 0, nullptr), kLzwInvalid);
  EXPECT_EQ(lzw.Decompress(nullptr, &stream, nullptr), kLzwInvalid);
  EXPECT_EQ(lzw.Decompress(&stream, nullptr, nullptr), kLzwInvalid);
}

// A cancel cell set before the call stops compression right after the header and expansion
// before its first block is read.
TEST(CJexXLZW, CancelStopsBothDirections) {
  CJexXIntLock cancel;
  cancel.SetValue(1);
  const std::string data = RandomBytes(10000, 4, 16);
  const Coded packed = Compress(data, kLzwModeDes, {}, &cancel);
  EXPECT_EQ(packed.result, kLzwFailed);
  EXPECT_EQ(ToHex(packed.bytes), ToHex(Header(data.size(), 1)));
  const std::string good = Compress(data, kLzwModeDes).bytes;
  EXPECT_EQ(Decompress(good, {}, &cancel).result, kLzwFailed);
  cancel.SetValue(0);
  EXPECT_EQ(Decompress(good, {}, &cancel).bytes, data);
}

// Damaged containers never crash or write beyond the recorded length; each gives a result code.
TEST(CJexXLZW, DamagedContainersAreHandled) {
  const std::string data = RandomBytes(20000, 5, 8);
  for (int mode : {0, 1}) {
    const std::string good = Compress(data, mode).bytes;
    std::mt19937 rng(static_cast<uint32_t>(mode) + 10);
    for (int round = 0; round < 300; ++round) {
      std::string bad = good;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        const size_t at = kLzwHeaderBytes + rng() % (bad.size() - kLzwHeaderBytes);
        bad[at] = static_cast<char>(bad[at] ^ (1 << (rng() % 8)));
      }
      if (round % 3 == 0) bad.resize(kLzwHeaderBytes + rng() % (bad.size() - kLzwHeaderBytes));
      const Coded unpacked = Decompress(bad);
      EXPECT_TRUE(unpacked.result == kLzwOk || unpacked.result == kLzwInvalid ||
                  unpacked.result == kLzwFailed);
      EXPECT_LE(unpacked.bytes.size(), data.size());
      if (unpacked.result == kLzwOk) {
        EXPECT_EQ(unpacked.bytes.size(), data.size());
      }
    }
  }
}

TEST(CipherFill, ParsesDecimalAndHexadecimalBytes) {
  const struct {
    const char *text;
    int value;  // -1: refused
  } cases[] = {
      {"0", 0},    {"255", 255}, {"107", 107}, {"0x6b", 0x6b}, {"0XFF", 255}, {"0x0", 0},
      {"256", -1}, {"0x100", -1}, {"", -1},    {"0x", -1},     {"-1", -1},   {" 1", -1},
      {"12a", -1}, {"0xg1", -1},  {"0012", -1},
  };
  for (const auto &c : cases) {
    const auto parsed = ParseCipherFill(c.text);
    if (c.value < 0)
      EXPECT_FALSE(parsed.has_value()) << c.text;
    else
      EXPECT_EQ(parsed, std::optional<uint8_t>(static_cast<uint8_t>(c.value))) << c.text;
  }
  EXPECT_FALSE(ParseCipherFill(nullptr).has_value());
}

}  // namespace
