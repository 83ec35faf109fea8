/*
 * Exercises the text cipher, the password digest, the MD5 helpers and the LZW stream codecs
 * through their public functions only. EncryptText turns a text into a Base64 container under a
 * key and a key mode, and DecryptText must give the same text back. Results also depend on a
 * process-wide cipher fill byte, so FillInForce sets it per test and puts the old one back.
 * RandomText makes reproducible mixed-script input, and ExpectLines checks the CR LF layout of
 * Base64 output. The LZW tests chain four stream calls, compress, encode, decode and decompress,
 * and compare each stage.
 */
#include "foundation/jexxknl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxlzw.h"
#include "foundation/jexxstream.h"
#include "tests/support/testutil.h"

namespace {

TEST(MakePasswordDigest, DigestsLengthResiduesAroundTheText) {
  const struct {
    const char *text;
    const char *digest;  // MD5 of n mod 3, the text, n mod 5 (n in UTF-16 code units)
  } cases[] = {
      {"abc", "2da35f90aa8501f36220ccc49dd7c0f9"},                   // "0abc3"
      {"", "b4b147bc522828731f1a016bfa72c073"},                      // "00"
      {"\u4e2d\u6587", "8c5e09ed18b7f911317527d5f5bb06d0"},          // two units: "2..2"
      {"\U0001F600", "98a0377402e254017eb6ab17eedf74ba"},            // one character, two units
      {"p\u00e4ssw\u00f6rd", "8e688a4f739e46d4efed37a69a0f620e"},  // 8 units, 10 UTF-8 bytes
  };
  // The text is streamed after a failure so the failing case can be named.
  for (const auto &c : cases) EXPECT_EQ(MakePasswordDigest(c.text), c.digest) << c.text;
}

// Puts a fill byte in force for its lifetime, whatever the environment says.
class FillInForce {
 public:
  // The fill that SetCipherFill returns is kept so the destructor can put it back.
  explicit FillInForce(uint8_t fill) : m_Previous(SetCipherFill(fill)) {}
  ~FillInForce() { SetCipherFill(m_Previous); }
  // Copying is deleted so that the previous fill is restored exactly once.
  FillInForce(const FillInForce &) = delete;
  FillInForce &operator=(const FillInForce &) = delete;

 private:
  uint8_t m_Previous;
};

// Golden texts for the built-in fill byte; the enciphered blocks were computed with an
// independent DES-ECB tool. A change of the default breaks every peer already deployed.
TEST(EncryptText, GoldenTextsForEveryKeyMode) {
  // Pinning the default fill keeps these golden texts independent of whatever fill the environment
  // set.
  const FillInForce fill(kDefaultCipherFill);
  // With the ASCII key "key", the ANSI and UTF-8 rows give equal containers. Mode 7 is not a named
  // mode, yet here it gives the same container as UTF-16.
  const struct {
    std::string text;
    int keyMode;
    const char *cipher;
  } cases[] = {
      {"", kKeyModeAnsi, "TFpXQzAxAAANAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAD4uqTWJgcSqw=="},
      {"", kKeyModeUtf8, "TFpXQzAxAAANAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAD4uqTWJgcSqw=="},
      {"", kKeyModeUtf16, "TFpXQzAxAAANAAAAAAAAAAAAAAAAAAAAAQAAAAAAAABbnyb86d6OEQ=="},
      {"", 7, "TFpXQzAxAAANAAAAAAAAAAAAAAAAAAAAAQAAAAAAAABbnyb86d6OEQ=="},
      {"ABABABA", kKeyModeUtf8, "TFpXQzAxAAANAAAAAAAAAAcAAAAAAAAAAQAAAAAAAABSfSHDk/nFEA=="},
      {"ABABABA", kKeyModeUtf16, "TFpXQzAxAAANAAAAAAAAAAcAAAAAAAAAAQAAAAAAAAAQJUbAOw6f0A=="},
  };
  for (const auto &c : cases) {
    std::string cipher;
    ASSERT_TRUE(EncryptText(false, c.text, c.keyMode, cipher, "key"));
    EXPECT_EQ(cipher, c.cipher) << c.text << " mode " << c.keyMode;
    // The output starts as "stale", so the empty-text rows show that DecryptText replaces the
    // output rather than appending to it.
    std::string plain = "stale";
    EXPECT_TRUE(DecryptText(c.cipher, c.keyMode, "key", plain));
    EXPECT_EQ(plain, c.text);
  }
}

// One process runs the codecs under two fills: each gives its own golden text (the second
// computed, as the first, with an independent DES-ECB tool) and reads only its own.
TEST(EncryptText, ASecondFillInTheSameProcessGivesItsOwnTexts) {
  const std::string underDefault = "TFpXQzAxAAANAAAAAAAAAAcAAAAAAAAAAQAAAAAAAABSfSHDk/nFEA==";
  const std::string underZero = "TFpXQzAxAAANAAAAAAAAAAcAAAAAAAAAAQAAAAAAAABhq3NqBuR/tw==";
  const struct {
    uint8_t fill;
    // The references point at the two strings above, which outlive the loop.
    const std::string &own;
    const std::string &other;
  } cases[] = {{kDefaultCipherFill, underDefault, underZero}, {0x00, underZero, underDefault}};
  for (const auto &c : cases) {
    // Each iteration sets its own fill and restores the previous one when the iteration ends.
    const FillInForce fill(c.fill);
    std::string cipher, plain;
    ASSERT_TRUE(EncryptText(false, "ABABABA", kKeyModeUtf8, cipher, "key"));
    EXPECT_EQ(cipher, c.own) << int(c.fill);
    ASSERT_TRUE(DecryptText(c.own, kKeyModeUtf8, "key", plain));
    EXPECT_EQ(plain, "ABABABA") << int(c.fill);
    // Either outcome is accepted for the other fill's container: refusal, or a plain text other
    // than the original.
    EXPECT_FALSE(DecryptText(c.other, kKeyModeUtf8, "key", plain) && plain == "ABABABA") << int(c.fill);
  }
}

// Key modes differ only where the key text is not ASCII.
TEST(EncryptText, KeyModesGiveTheirOwnKeyBytes) {
  // Encrypts the same text under each mode and key, so any difference comes from the key bytes
  // alone.
  const auto cipher = [](int mode, const std::string &key) {
    std::string out;
    EXPECT_TRUE(EncryptText(false, "secret", mode, out, key));
    return out;
  };
  EXPECT_EQ(cipher(kKeyModeAnsi, "k3y"), cipher(kKeyModeUtf8, "k3y"));
  // UTF-16 key bytes differ even for an ASCII key, so this mode differs from UTF-8 for every key.
  EXPECT_NE(cipher(kKeyModeUtf8, "k3y"), cipher(kKeyModeUtf16, "k3y"));
  EXPECT_NE(cipher(kKeyModeAnsi, "k\u00e9y"), cipher(kKeyModeUtf8, "k\u00e9y"));
  // Each mode must read back its own container made with the non-ASCII key.
  for (int mode : {kKeyModeAnsi, kKeyModeUtf8, kKeyModeUtf16}) {
    std::string plain;
    EXPECT_TRUE(DecryptText(cipher(mode, "k\u00e9y"), mode, "k\u00e9y", plain));
    EXPECT_EQ(plain, "secret") << mode;
  }
}

// A fixed seed makes the text the same on every run. "\r\n" counts as one piece, so the byte
// length depends on the pieces drawn, not only on `characters`.
std::string RandomText(size_t characters, uint32_t seed) {
  // ASCII, Latin, CJK and a character outside the Basic Multilingual Plane, at random.
  static const char *const kPieces[] = {"a", "Z", "7", " ", "\u00e9", "\u4e2d", "\u6587",
                                        "\U0001F600", "\r\n"};
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < characters; ++i) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

// With breaks, each full 76-character line must be followed by CR LF. A 152-character body is
// checked at offsets 76 and 154, then `at` becomes 156 and no CR or LF may follow.
void ExpectLines(const std::string &cipher, bool lineBreaks, const std::string &what) {
  if (!lineBreaks) {
    EXPECT_EQ(cipher.find_first_of("\r\n"), std::string::npos) << what;
    return;
  }
  size_t at = 0;
  // The test uses >= rather than >, so a last line of exactly 76 characters must also carry CR LF.
  while (cipher.size() - at >= 76) {
    ASSERT_EQ(cipher.substr(at + 76, 2), "\r\n") << what << " at " << at;
    at += 78;
  }
  EXPECT_EQ(cipher.find_first_of("\r\n", at), std::string::npos) << what;
}

TEST(EncryptText, RoundTripsEveryKeyModeAndLineForm) {
  const struct {
    const char *name;
    std::string text;
  } texts[] = {
      {"empty", ""},
      {"ASCII", "The quick brown fox jumps over the lazy dog."},
      {"CJK", "\u4e2d\u6587\u6587\u672c\u52a0\u5bc6"},
      {"outside the BMP", "x\U0001F600y\U00010348"},
      {"100 kB", RandomText(100000 / 3, 1)},
      {"dictionary resets", RandomText(300000, 2)},
  };
  for (const auto &t : texts)
    for (int mode : {kKeyModeAnsi, kKeyModeUtf8, kKeyModeUtf16})
      for (bool lineBreaks : {false, true}) {
        const std::string what = std::string(t.name) + " mode " + std::to_string(mode) +
                                 (lineBreaks ? " lines" : " one line");
        std::string cipher, plain;
        // A key with Latin and CJK characters makes the three key modes produce different key
        // bytes.
        ASSERT_TRUE(EncryptText(lineBreaks, t.text, mode, cipher, "p\u00e4ss \u5bc6\u94a5"))
            << what;
        ExpectLines(cipher, lineBreaks, what);
        ASSERT_TRUE(DecryptText(cipher, mode, "p\u00e4ss \u5bc6\u94a5", plain)) << what;
        // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print the large
        // random texts.
        EXPECT_TRUE(plain == t.text) << what;
      }
}

// A container of 56 bytes is exactly one line of Base64: its CR LF is written too.
TEST(EncryptText, AFullLastLineEndsWithALineBreak) {
  // The 56-byte container makes ceil(56 / 3) = 19 groups of 4 characters, which is 76 characters,
  // exactly one full line.
  std::string one, lines;
  ASSERT_TRUE(EncryptText(false, "0123456789abcdefghi", kKeyModeUtf8, one, "k"));
  ASSERT_EQ(one.size(), 76u);
  ASSERT_TRUE(EncryptText(true, "0123456789abcdefghi", kKeyModeUtf8, lines, "k"));
  EXPECT_EQ(lines, one + "\r\n");
  std::string empty;
  ASSERT_TRUE(EncryptText(true, "", kKeyModeUtf8, empty, "k"));
  // The empty text's 56 characters fall short of a line, so line-break mode adds no CR LF.
  EXPECT_EQ(empty.size(), 56u);
}

TEST(DecryptText, RefusesWhatIsNoContainerOfTheText) {
  std::string good;
  ASSERT_TRUE(EncryptText(false, "a text that is long enough to fill some blocks", kKeyModeUtf16,
                          good, "right"));
  // The cases are non-Base64 text, an empty string, the first 44 characters of a good container,
  // and the good container with its last 12 characters dropped.
  const struct {
    const char *name;
    std::string cipher;
  } cases[] = {
      {"no Base64 of a container", "hello"},
      {"empty", ""},
      {"header only", good.substr(0, 44)},
      {"one block short", good.substr(0, good.size() - 12)},
  };
  for (const auto &c : cases) {
    // Preset to "stale" to show that a refusal also empties the output.
    std::string plain = "stale";
    EXPECT_FALSE(DecryptText(c.cipher, kKeyModeUtf16, "right", plain)) << c.name;
    EXPECT_EQ(plain, "") << c.name;
  }
  std::string plain;
  // A wrong key may fail or may yield other bytes. The only requirement is that it never yields
  // the original text.
  if (DecryptText(good, kKeyModeUtf16, "wrong", plain)) {
    EXPECT_NE(plain, "a text that is long enough to fill some blocks");
  }
}

TEST(DecryptText, TextEndsAtItsFirstZeroByte) {
  std::string cipher, plain;
  // The length is passed explicitly so that the zero byte and "cd" really reach the cipher.
  ASSERT_TRUE(EncryptText(false, std::string("ab\0cd", 5), kKeyModeUtf8, cipher, "k"));
  ASSERT_TRUE(DecryptText(cipher, kKeyModeUtf8, "k", plain));
  EXPECT_EQ(plain, "ab");
}

TEST(Md5HexOf, BytesTextsAndFiles) {
  char hex[kMd5HexBufferBytes];
  Md5Hex("abc", 3, hex);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  std::string text;
  // Md5HexOfText hashes the text's UTF-8 bytes.
  EXPECT_TRUE(Md5HexOfText("\u00e9", text));  // UTF-8 bytes c3 a9
  EXPECT_EQ(text, "66ddcd97cfdeabb2f6fb8a999b4bc76f");

  testutil::TempDir dir;
  const std::string path = dir.File("digest.bin");
  ASSERT_TRUE(testutil::WriteFile(path, "message digest"));
  EXPECT_TRUE(Md5HexOfFile(path, hex));
  EXPECT_STREQ(hex, "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(Md5HexOfFile(path), "f96b697d7cb7938d525a2f31aaf161d0");
  const std::string missing = dir.File("missing.bin");
  // For a missing file, the buffer form returns false and leaves an empty string in hex, and the
  // string form returns "".
  EXPECT_FALSE(Md5HexOfFile(missing, hex));
  EXPECT_STREQ(hex, "");
  EXPECT_EQ(Md5HexOfFile(missing), "");
}

// Copies GetSize bytes from GetBuffer, which lets streams be compared as strings.
std::string StreamBytes(const CJexXStream &stream) {
  return std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
}

// Compressed blocks go to text and back: mode 0 with no key (record fields) or mode 1 with a
// 32-byte key (tunnel frames), through each Base64 stream form.
TEST(LzwStreams, RoundTripsThroughEveryBase64Form) {
  std::mt19937 rng(9);
  // 1 << 20 is 1,048,576 bytes drawn from a seeded generator.
  std::string random(1 << 20, '\0');
  for (auto &c : random) c = static_cast<char>(rng());
  std::string key32(32, '\0');
  for (auto &c : key32) c = static_cast<char>(rng());
  const struct {
    const char *name;
    std::string data;
  } blocks[] = {
      {"empty", ""},
      {"short", "blob"},
      {"100 kB text", RandomText(100000 / 3, 3)},
      {"1 MB random", random},
  };
  // The three forms are: lines broken with the line ends dropped, lines broken with the line ends
  // kept, and one unbroken text.
  const struct {
    bool lineBreaks;
    bool keepLineEnds;
  } forms[] = {{true, false}, {true, true}, {false, false}};
  for (const auto &b : blocks)
    for (int mode : {kLzwModePlain, kLzwModeDes})
      for (const auto &f : forms) {
        const std::string what = std::string(b.name) + " mode " + std::to_string(mode) +
                                 (f.lineBreaks ? " breaks" : "") + (f.keepLineEnds ? " kept" : "");
        CJexXStream data, key, packed, text, unpacked, restored;
        ASSERT_TRUE(data.WriteBytes(b.data.data(), static_cast<int>(b.data.size())));
        // The key stream is filled only in DES mode. Plain mode gets it empty.
        if (mode == kLzwModeDes) {
          ASSERT_TRUE(key.WriteBytes(key32.data(), 32));
        }
        ASSERT_TRUE(LzwCompressStream(&data, &packed, &key, mode, nullptr)) << what;
        ASSERT_TRUE(Base64EncodeStream(f.lineBreaks, &packed, f.keepLineEnds, nullptr, &text)) << what;
        const std::string encoded = StreamBytes(text);
        // CR or LF may appear only when line ends are kept and the text reaches 76 characters.
        // Breaking lines without keeping their ends leaves none.
        EXPECT_EQ(encoded.find_first_of("\r\n") != std::string::npos,
                  f.keepLineEnds && encoded.size() >= 76) << what;
        ASSERT_TRUE(Base64DecodeStream(&text, &unpacked, nullptr)) << what;
        // The Base64 stage is checked on its own first, so a failure points at encoding rather
        // than at compression.
        ASSERT_EQ(StreamBytes(unpacked), StreamBytes(packed)) << what;
        ASSERT_TRUE(LzwDecompressStream(&unpacked, &restored, &key, nullptr)) << what;
        EXPECT_TRUE(StreamBytes(restored) == b.data) << what;
      }
}

TEST(LzwStreams, AWrongKeyNeverGivesTheData) {
  CJexXStream data, key, wrong, packed, restored;
  const std::string text = RandomText(2000, 4);
  ASSERT_TRUE(data.WriteBytes(text.data(), static_cast<int>(text.size())));
  ASSERT_TRUE(key.WriteBytes("0123456789abcdef0123456789abcdef", 32));
  // The wrong key differs from the right one only in the case of its last character.
  ASSERT_TRUE(wrong.WriteBytes("0123456789abcdef0123456789abcdeF", 32));
  ASSERT_TRUE(LzwCompressStream(&data, &packed, &key, kLzwModeDes, nullptr));
  if (LzwDecompressStream(&packed, &restored, &wrong, nullptr)) {
    EXPECT_NE(StreamBytes(restored), text);
  }
}

}  // namespace
