#include "foundation/jexxbase64.h"

#include <gtest/gtest.h>

#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"

#include <random>
#include <string>
#include <vector>

namespace {

std::string Encode(bool lineBreaks, const std::string &bytes) {
  std::string out(Base64EncodedLength(lineBreaks, bytes.size()), '?');
  const size_t n = Base64Encode(lineBreaks, reinterpret_cast<const uint8_t *>(bytes.data()),
                                bytes.size(), out.data());
  EXPECT_EQ(n, out.size()) << "length formula and encoder disagree for " << bytes.size();
  out.resize(n);
  return out;
}

std::string Decode(const std::string &text) {
  std::vector<uint8_t> out(Base64DecodedLength(text.size()) + 1);
  const size_t n = Base64Decode(text.data(), text.size(), out.data());
  EXPECT_LE(n, Base64DecodedLength(text.size()));
  return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto &[plain, encoded] : vectors) {
    EXPECT_EQ(Encode(false, plain), encoded);
    EXPECT_EQ(Encode(true, plain), encoded);
    EXPECT_EQ(Decode(encoded), plain);
  }
  EXPECT_EQ(Encode(false, std::string("\xfb\xff\xbf", 3)), "+/+/");
}

// CR LF after every full line of 76 characters, the last line included when it is full,
// also when a padded group fills it.
TEST(Base64, LineBreaksAfterEveryFullLine) {
  const struct {
    size_t bytes;
    size_t chars;
    const char *ending;
  } cases[] = {
      {54, 72, "eHh4"}, {55, 78, "==\r\n"}, {56, 78, "=\r\n"}, {57, 78, "\r\n"},
      {58, 82, "=="},   {113, 156, "=\r\n"}, {114, 156, "\r\n"}, {115, 160, "=="},
  };
  for (const auto &c : cases) {
    const std::string text = Encode(true, std::string(c.bytes, 'x'));
    ASSERT_EQ(text.size(), c.chars) << c.bytes;
    EXPECT_EQ(text.substr(text.size() - std::string(c.ending).size()), c.ending) << c.bytes;
    for (size_t line = 76; line < text.size(); line += 78) EXPECT_EQ(text.substr(line, 2), "\r\n");
  }
  // The 58-byte case: the partial group comes after the line's CR LF.
  EXPECT_EQ(Encode(true, std::string(58, 'x')).substr(76), "\r\neA==");
}

TEST(Base64, DecodingSkipsEverythingOutsideTheAlphabet) {
  std::mt19937 rng(1);
  std::string bytes(300, '\0');
  for (auto &b : bytes) b = static_cast<char>(rng());
  const std::string clean = Encode(false, bytes);
  std::string noisy;
  for (size_t i = 0; i < clean.size(); ++i) {
    noisy += clean[i];
    if (i % 7 == 0) noisy += "\r\n";
    if (i % 11 == 0) noisy += " =\t";
    if (i % 13 == 0) noisy += "\x80\xff";
  }
  EXPECT_EQ(Decode(noisy), bytes);
  EXPECT_EQ(Decode(Encode(true, bytes)), bytes);
}

TEST(Base64, TrailingPartialGroups) {
  EXPECT_EQ(Decode("Zm9vYmFyZ"), "foobar");
  EXPECT_EQ(Decode("Zm9vYmFyZg"), "foobarf");
  EXPECT_EQ(Decode("Zm9vYmFyZm8"), "foobarfo");
  uint8_t out[4];
  EXPECT_EQ(Base64Decode(nullptr, 4, out), 0u);
  EXPECT_EQ(Base64Decode("Zm9v", 4, nullptr), 0u);
  EXPECT_EQ(Base64Decode("Zm9v", 0, out), 0u);
  char text[8];
  EXPECT_EQ(Base64Encode(false, nullptr, 3, text), 0u);
  EXPECT_EQ(Base64Encode(false, out, 0, text), 0u);
}

// A text fed in pieces decodes as the whole text does, wherever the pieces split a group.
TEST(Base64, DecoderCarriesPartialGroupsAcrossPieces) {
  const std::string text = "Zm9v\r\nYmFy\r\nZm8";
  for (size_t a = 0; a <= text.size(); ++a)
    for (size_t b = a; b <= text.size(); ++b) {
      Base64Decoder decoder;
      uint8_t out[32];
      size_t n = decoder.Feed(text.data(), a, out);
      n += decoder.Feed(text.data() + a, b - a, out + n);
      n += decoder.Feed(text.data() + b, text.size() - b, out + n);
      n += decoder.Finish(out + n);
      ASSERT_EQ(std::string(out, out + n), "foobarfo") << a << " " << b;
    }
}

std::string StreamBytes(const CJexXStream &stream) {
  return std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
}

// The stream form gives the block form's text: with both flags the lines with their CR LF,
// with line breaks alone (or none) one line.
TEST(Base64Stream, EncodesAsTheBlockFormDoes) {
  std::mt19937 rng(2);
  for (size_t n : {0u, 1u, 55u, 56u, 57u, 58u, 569u, 570u, 571u, 5700u, 10001u}) {
    std::string bytes(n, '\0');
    for (auto &b : bytes) b = static_cast<char>(rng());
    CJexXStream source;
    ASSERT_TRUE(source.WriteBytes(bytes.data(), static_cast<int>(n)));
    const struct {
      bool lineBreaks;
      bool keep;
      bool expectLines;
    } forms[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto &f : forms) {
      CJexXStream text;
      ASSERT_TRUE(Base64EncodeStream(f.lineBreaks, &source, f.keep, nullptr, &text));
      EXPECT_EQ(StreamBytes(text), Encode(f.expectLines, bytes))
          << n << (f.lineBreaks ? " breaks" : "") << (f.keep ? " kept" : "");
    }
  }
}

// A group of four characters may be split by a line end or by the stream's blocks: a blob on
// one line of any length and a text wrapped at any width, with CR LF, LF or zero bytes
// between lines, decode to the same bytes.
TEST(Base64Stream, DecodesAnyLineWidth) {
  std::mt19937 rng(3);
  std::string bytes(2000, '\0');
  for (auto &b : bytes) b = static_cast<char>(rng());
  const std::string blob = Encode(false, bytes);
  const struct {
    size_t width;  // 0: one line
    std::string lineEnd;
  } layouts[] = {{0, ""},     {1, "\n"},    {3, "\r\n"},   {5, "\n"},     {63, "\r\n"},
                 {64, "\n"},  {76, "\r\n"}, {77, "\r"},    {255, "\n"},   {256, "\r\n"},
                 {257, "\n"}, {300, std::string(1, '\0')}};
  for (const auto &l : layouts) {
    std::string text;
    for (size_t at = 0; at < blob.size(); at += l.width == 0 ? blob.size() : l.width)
      text += blob.substr(at, l.width == 0 ? blob.size() : l.width) + l.lineEnd;
    CJexXStream source, decoded;
    ASSERT_TRUE(source.WriteBytes(text.data(), static_cast<int>(text.size())));
    ASSERT_TRUE(Base64DecodeStream(&source, &decoded, nullptr)) << l.width;
    EXPECT_TRUE(StreamBytes(decoded) == bytes) << "width " << l.width;
  }
}

TEST(Base64Stream, CancelAndMissingStreamsGiveFalse) {
  CJexXStream source, destination;
  ASSERT_TRUE(source.WriteBytes("Zm9vYmFy", -1));
  CJexXIntLock cancel;
  cancel.SetValue(1);
  EXPECT_FALSE(Base64EncodeStream(true, &source, false, &cancel, &destination));
  EXPECT_FALSE(Base64DecodeStream(&source, &destination, &cancel));
  EXPECT_FALSE(Base64EncodeStream(true, nullptr, false, nullptr, &destination));
  EXPECT_FALSE(Base64DecodeStream(&source, nullptr, nullptr));
  cancel.SetValue(0);
  EXPECT_TRUE(Base64DecodeStream(&source, &destination, &cancel));
  EXPECT_EQ(StreamBytes(destination), "foobar");
}

}  // namespace
