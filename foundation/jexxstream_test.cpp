/*
 * Unit tests for CJexXStream, a growable byte buffer with a read/write position, and for
 * CJexXSerializationStream, which some tests drive through the same base pointer. Each test builds
 * a stream, writes bytes, moves the position with Seek and checks the resulting bytes, size,
 * capacity and position. Table tests loop over a local Case array. Line reading is checked on
 * UTF-8, zero-separated and UTF-16LE input, and the file tests save and load through a temporary
 * folder from the test support library. CeilingStream and UntouchedZeros make out-of-memory and
 * beyond-4-GiB inputs cheap to produce.
 */
#include "foundation/jexxstream.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// Copies all GetSize() bytes whatever the position; a size of 0 returns the empty text without
// reading GetBuffer().
std::string Data(const CJexXStream &stream) {
  return stream.GetSize() == 0 ? std::string()
                               : std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
}

// Reads every line from position 0.
std::vector<std::string> Lines(CJexXStream &stream, bool stopAtZero, uint32_t maxBytes) {
  std::vector<std::string> lines;
  std::string line;
  // WriteBytes leaves the position at the end, so reading must start with a seek to 0.
  EXPECT_TRUE(stream.Seek(0, 0));
  while (stream.ReadLine(stopAtZero, line, maxBytes)) lines.push_back(line);
  // Once ReadLine reports no more lines it must leave the line empty, or a caller looping like
  // this would see stale text.
  EXPECT_EQ(line, "");
  return lines;
}

// Little-endian UTF-16: the low byte of each code unit comes first, so u"a" gives 'a' then a zero
// byte.
std::string Utf16(const std::u16string &text) {
  std::string bytes;
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// A stream whose storage refuses blocks above a ceiling, as a machine out of memory does.
class CeilingStream : public CJexXStream {
 public:
  explicit CeilingStream(std::size_t ceiling) : m_Ceiling(ceiling) {}
  ~CeilingStream() override { Clear(); }
  // Both Realloc and Alloc refuse, so a first allocation and a later growth fail alike; with a
  // ceiling of 8192 a 10000-byte request gets null while 4096 goes on to the base class.
  void *Realloc(void *block, std::size_t size) override {
    return size > m_Ceiling ? nullptr : CJexXStream::Realloc(block, size);
  }
  void *Alloc(std::size_t size) override { return size > m_Ceiling ? nullptr : CJexXStream::Alloc(size); }

 private:
  std::size_t m_Ceiling;
};

// The expected capacity is the larger of what the write needs and the old capacity plus the
// greater of a third of it and 4096. Traces: 30000 + 30000 / 3 = 40000; 4096 + 1365 is a smaller
// step than 4096, so 8192; 12000 + 4096 = 16096 falls short of the 17000 needed, so 17000; from 0,
// one byte gets 4096 and 5000 bytes get 5000.
TEST(CJexXStream, GrowsByAThirdAndNeverByLessThan4096) {
  struct Case {
    uint32_t reserveFirst, sizeFirst, write;
    uint32_t capacity;
  } cases[] = {
      {0, 0, 1, 4096},
      {0, 0, 5000, 5000},
      {30000, 30000, 1, 40000},
      {4096, 4096, 1, 8192},
      {12000, 12000, 5000, 17000},  // the step would be 4096; what is needed is more
  };
  for (const auto &c : cases) {
    CJexXStream stream;
    CJexXSerializationStream serial;
    // The same case runs on a plain stream and on a serialization stream through its base pointer,
    // so both must grow the same way.
    for (CJexXStream *s : {&stream, static_cast<CJexXStream *>(&serial)}) {
      if (c.reserveFirst != 0) {
        ASSERT_TRUE(s->Reserve(c.reserveFirst));
      }
      ASSERT_TRUE(s->SetSize(c.sizeFirst));
      // Origin 2 lands one before the end and origin 1 then steps one forward: a size of 30000
      // gives 29999, then 30000. An empty stream gives 0, and the step of 1 is held at the size,
      // 0.
      ASSERT_TRUE(s->Seek(0, 2) && s->Seek(1, 1));  // to the end
      std::vector<char> bytes(c.write, 'x');
      EXPECT_EQ(s->Write(bytes.data(), c.write), c.write);
      EXPECT_EQ(s->GetCapacity(), c.capacity) << c.reserveFirst << "+" << c.write;
      EXPECT_EQ(s->GetSize(), c.sizeFirst + c.write);
    }
  }
}

TEST(CJexXStream, WriteOverwritesAndExtends) {
  CJexXStream stream;
  // A count of -1 measures the text up to its zero, here 10 bytes.
  ASSERT_TRUE(stream.WriteBytes("0123456789", -1));
  ASSERT_TRUE(stream.Seek(2, 0));
  // Writing 4 bytes at position 2 replaces bytes 2 to 5 and keeps the size at 10; the position
  // ends after the written bytes, 2 + 4 = 6.
  EXPECT_EQ(stream.Write("abcd", 4), 4u);
  EXPECT_EQ(Data(stream), "01abcd6789");
  EXPECT_EQ(stream.GetPosition(), 6u);
  ASSERT_TRUE(stream.Seek(2, 0));
  // 12 bytes from position 2 reach 14, so the write overwrites the last 8 bytes and extends the
  // size by 4.
  EXPECT_EQ(stream.Write("ABCDEFGHIJKL", 12), 12u);
  EXPECT_EQ(Data(stream), "01ABCDEFGHIJKL");

  char out[8] = {};
  ASSERT_TRUE(stream.Seek(10, 0));
  // The read asks for 8 but gets only what lies between position 10 and size 14, that is 4; the
  // next read at the end gets 0.
  EXPECT_EQ(stream.Read(out, 8), 4u);
  EXPECT_EQ(std::string(out, 4), "IJKL");
  EXPECT_EQ(stream.Read(out, 8), 0u);
  EXPECT_EQ(stream.Write("x", 0), 0u);
}

// Origin 0 counts from the start, 1 from the position and 2 back from the last byte; any other
// origin fails and leaves the position. Results past the size stop at the size: 5 + 9 = 14 becomes
// 10. The offset is unsigned, so 5 + 4294967295 wraps to 4.
TEST(CJexXStream, SeekOrigins) {
  struct Case {
    uint32_t start, offset;
    int origin;
    bool ok;
    uint32_t position;
  } cases[] = {
      {5, 2, 0, true, 2},
      {5, 20, 0, true, 10},
      {5, 3, 1, true, 8},
      {5, 9, 1, true, 10},
      {5, std::numeric_limits<uint32_t>::max(), 1, true, 4},  // a wrapped offset steps back
      {5, 0, 2, true, 9},                                     // one before the end
      {5, 3, 2, true, 6},
      {5, 20, 2, true, 10},
      {5, 0, 3, false, 5},
      {5, 0, -1, false, 5},
  };
  for (const auto &c : cases) {
    CJexXStream stream;
    ASSERT_TRUE(stream.WriteBytes("0123456789", -1));
    ASSERT_TRUE(stream.Seek(c.start, 0));
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.ok);
    EXPECT_EQ(stream.GetPosition(), c.position) << c.offset << " from " << c.origin;
  }
  CJexXStream empty;
  // On an empty stream origin 2 gives 0, not a position one before the start.
  EXPECT_TRUE(empty.Seek(0, 2));
  EXPECT_EQ(empty.GetPosition(), 0u);
}

TEST(CJexXStream, WritesThatWouldOverflowFailWithoutTouchingTheData) {
  CJexXStream stream;
  ASSERT_TRUE(stream.WriteBytes("0123456789", -1));
  const uint32_t capacity = stream.GetCapacity();
  // position + n passes 4 GiB: once wrapped to a small number, it skipped the growth.
  for (uint32_t n : {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max() - 5}) {
    // From position 10, 10 + 4294967295 wraps to 9 and 10 + 4294967290 wraps to 4, both inside the
    // size; the write must still return 0 and leave the bytes and position alone.
    EXPECT_EQ(stream.Write("abc", n), 0u) << n;
    EXPECT_EQ(Data(stream), "0123456789");
    EXPECT_EQ(stream.GetPosition(), 10u);
  }
  // capacity + n passes 4 GiB: once wrapped, it shrank the buffer.
  EXPECT_FALSE(stream.Reserve(std::numeric_limits<uint32_t>::max() - 100));
  // With capacity 4096, 4096 + 4294967195 wraps to 3995, below the capacity; the refused Reserve
  // must keep 4096 and the data.
  EXPECT_EQ(stream.GetCapacity(), capacity);
  EXPECT_EQ(Data(stream), "0123456789");

  // Growth that memory refuses leaves the stream as it was.
  CeilingStream tight(8192);
  // "abc" takes the first 4096-byte block, under the 8192 ceiling; 10000 bytes then need a block
  // the ceiling refuses.
  ASSERT_TRUE(tight.WriteBytes("abc", -1));
  std::vector<char> big(10000, 'x');
  EXPECT_EQ(tight.Write(big.data(), 10000), 0u);
  EXPECT_FALSE(tight.WriteBytes(big.data(), 10000));
  EXPECT_FALSE(tight.SetSize(10000));
  EXPECT_EQ(Data(tight), "abc");
  // Write, WriteBytes and SetSize each fail without replacing the block, so the capacity stays at
  // the first 4096.
  EXPECT_EQ(tight.GetCapacity(), 4096u);
}

TEST(CJexXStream, SetSizeZeroesWhatItAddsAndPullsThePositionBack) {
  CJexXStream stream;
  ASSERT_TRUE(stream.WriteBytes("abcdef", -1));
  // Shrinking to 3 moves a position of 6 back to 3; growing to 5 then fills bytes 3 and 4 with
  // zeros and leaves the position at 3.
  ASSERT_TRUE(stream.SetSize(3));
  EXPECT_EQ(stream.GetPosition(), 3u);
  ASSERT_TRUE(stream.SetSize(5));
  EXPECT_EQ(Data(stream), std::string("abc\0\0", 5));
  EXPECT_EQ(stream.GetPosition(), 3u);
  ASSERT_TRUE(stream.SetSize(0));
  EXPECT_EQ(stream.GetPosition(), 0u);
}

TEST(CJexXStream, TextWritersGoldenBytes) {
  struct Case {
    const char *name;
    // A pointer to member function, so one loop can call each writer through (stream.*c.write).
    bool (CJexXStream::*write)(std::string_view);
    std::string text, bytes;
  } cases[] = {
      {"wide", &CJexXStream::WriteWideString, "a\xF0\x9F\x98\x80", std::string("a\0\x3D\xD8\x00\xDE", 6)},
      {"wide empty", &CJexXStream::WriteWideString, "", ""},
      {"ansi", &CJexXStream::WriteAnsi, "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},
      {"ansi unrepresentable", &CJexXStream::WriteAnsi, "a\xE4\xB8\xAD", "a?"},
      {"utf8", &CJexXStream::WriteUtf8, "\xC3\xA9", "\xC3\xA9"},
      {"utf8 ill-formed", &CJexXStream::WriteUtf8, "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    CJexXStream stream;
    EXPECT_TRUE((stream.*c.write)(c.text)) << c.name;
    EXPECT_EQ(Data(stream), c.bytes) << c.name;
    // Each writer leaves the position just after what it wrote, so the position equals the byte
    // count.
    EXPECT_EQ(stream.GetPosition(), c.bytes.size()) << c.name;
  }
  CJexXStream stream;
  // Every writer refuses a null text, whether the count is 3 or -1.
  EXPECT_FALSE(stream.WriteBytes(nullptr, 3));
  EXPECT_FALSE(stream.WriteWide(nullptr, -1));
  EXPECT_FALSE(stream.WriteAnsiChars(nullptr, -1));
  EXPECT_FALSE(stream.WriteUtf8Chars(nullptr, -1));
  // Count 1 writes one character as two UTF-16LE bytes, 'a' and a zero; WriteUtf8Chars with -1
  // then adds xyz without a zero, 5 bytes in all.
  EXPECT_TRUE(stream.WriteWide("abc", 1));
  EXPECT_TRUE(stream.WriteUtf8Chars("xyz", -1));
  EXPECT_EQ(Data(stream), std::string("a\0xyz", 5));
}

// A read-only mapping of zero pages: a text of billions of bytes that costs no memory as long
// as nobody reads it.
class UntouchedZeros {
 public:
  // PROT_READ with MAP_NORESERVE asks for address space only; reads see zero pages, so billions of
  // bytes can be viewed without being committed. A failed mapping leaves m_Pages null rather than
  // MAP_FAILED.
  explicit UntouchedZeros(std::size_t size) : m_Size(size) {
    void *pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    m_Pages = pages == MAP_FAILED ? nullptr : static_cast<const char *>(pages);
  }
  ~UntouchedZeros() {
    // Unmaps the same size that was mapped, and does nothing when the mapping failed.
    if (m_Pages != nullptr) munmap(const_cast<char *>(m_Pages), m_Size);
  }
  UntouchedZeros(const UntouchedZeros &) = delete;
  UntouchedZeros &operator=(const UntouchedZeros &) = delete;
  // The first size bytes; null when the mapping failed.
  const char *Data() const { return m_Pages; }

 private:
  std::size_t m_Size;
  const char *m_Pages = nullptr;
};

// A text the stream cannot hold is refused whole, and before it is converted: the texts here
// are far too large to be copied, so a writer that cut their size to 32 bits, or converted
// them first, would write a part or run out of memory.
TEST(CJexXStream, ATextTooLargeForTheStreamWritesNothing) {
  // kRoom is 4294967292, so after the 3 bytes of "abc" one more byte would make the size 2^32,
  // past the 32-bit maximum.
  constexpr std::size_t kRoom = 0xFFFFFFFFu - 3;  // what 4 GiB - 1 leaves after three bytes
  const struct {
    const char *name;
    bool (CJexXStream::*write)(std::string_view);
    std::size_t size;
  } cases[] = {
      {"raw, one byte too many", &CJexXStream::WriteBytes, kRoom + 1},
      {"raw, 2^32 + 3 bytes", &CJexXStream::WriteBytes, (std::size_t{1} << 32) + 3},
      {"UTF-8, one byte too many", &CJexXStream::WriteUtf8, kRoom + 1},
      {"UTF-8, 2^32 + 3 bytes", &CJexXStream::WriteUtf8, (std::size_t{1} << 32) + 3},
      {"UTF-16LE of more than the room", &CJexXStream::WriteWideString, kRoom / 2 * 3 + 6},
      {"ANSI of more than the room", &CJexXStream::WriteAnsi, kRoom * 4 + 8},
  };
  // kRoom * 4 + 8 = 17179869176 bytes is the largest case, so every view lies inside the mapping.
  // Cut to 32 bits, the 2^32 + 3 case reads as 3, the UTF-16LE case (two bytes for each zero, 3 *
  // 2^32 bytes) reads as 0 and the ANSI case reads as 4294967288; each of these would seem to fit
  // beside "abc".
  const UntouchedZeros zeros(kRoom * 4 + 8);
  ASSERT_NE(zeros.Data(), nullptr);
  for (const auto &c : cases) {
    CJexXStream stream;
    ASSERT_TRUE(stream.WriteBytes("abc", 3));
    // Each writer gets a view of c.size bytes; its failure must leave "abc" and position 3
    // untouched.
    EXPECT_FALSE((stream.*c.write)(std::string_view(zeros.Data(), c.size))) << c.name;
    EXPECT_EQ(Data(stream), "abc") << c.name;
    EXPECT_EQ(stream.GetPosition(), 3u) << c.name;
  }
}

// CR, LF and CR LF each end a line, so LF followed by CR yields an empty line between them; the
// three-byte mark is dropped only at offset 0. With stopAtZero a zero byte ends a line. Without it
// the cases expect zero bytes to mark UTF-16LE text, whose lines come back as UTF-8. An odd last
// byte or an invalid byte becomes the three bytes listed in its case.
TEST(CJexXStream, ReadLineTable) {
  struct Case {
    const char *name;
    std::string bytes;
    bool stopAtZero;
    std::vector<std::string> lines;
  } cases[] = {
      {"mark at the start", "\xEF\xBB\xBF" "a\r\nb", true, {"a", "b"}},
      {"mixed line ends", "a\rb\nc\r\nd\n\re", true, {"a", "b", "c", "d", "", "e"}},
      {"empty lines", "\n\n", true, {"", ""}},
      {"last line end", "a\r\n", true, {"a"}},
      {"CR at the very end", "a\r", true, {"a"}},
      {"mark after offset 0 is text", "x\n\xEF\xBB\xBFy", true, {"x", "\xEF\xBB\xBFy"}},
      {"zero ends a line", std::string("a\0b", 3), true, {"a", "b"}},
      {"two-unit UTF-16LE line", std::string("a\0b\0\n", 5), false, {"ab"}},
      // A zero byte in UTF-8 text makes its line UTF-16LE (U+6261 U+6300) but ends nothing.
      {"stray zero in UTF-8 text", std::string("x\nab\0c\rd\n", 9), false, {"x", "\xE6\x89\xA1\xE6\x8C\x80", "d"}},
      {"UTF-16LE lines", Utf16(u"a\r\nbc\nd\re"), false, {"a", "bc", "d", "e"}},
      {"UTF-16LE empty lines", Utf16(u"a\n\n\r\nb"), false, {"a", "", "", "b"}},
      {"UTF-16LE with its mark", Utf16(u"\uFEFFa\nb"), false, {"a", "b"}},
      // U+4E0A and U+0D0A have a line-end byte; U+4E2D has none.
      {"UTF-16LE units holding line-end bytes", Utf16(u"\uFEFF\u4E0A\n\u0D0A\u4E2D\n\u4E2D"), false,
       {"\xE4\xB8\x8A", "\xE0\xB4\x8A\xE4\xB8\xAD", "\xE4\xB8\xAD"}},
      {"UTF-16LE starting with a CJK unit", Utf16(u"\u4E2D\nab\n"), false, {"\xE4\xB8\xAD", "ab"}},
      {"UTF-16LE odd last byte", Utf16(u"a\nb") + "c", false, {"a", "b\xEF\xBF\xBD"}},
      {"ill-formed UTF-8", "a\xFF\nb", true, {"a\xEF\xBF\xBD", "b"}},
  };
  for (const auto &c : cases) {
    CJexXStream stream;
    ASSERT_TRUE(stream.WriteBytes(c.bytes.data(), static_cast<int>(c.bytes.size())));
    EXPECT_EQ(Lines(stream, c.stopAtZero, kJexXLineLimit), c.lines) << c.name;
  }
}

TEST(CJexXStream, ReadLineSkipsTheMarkOnlyAtOffsetZeroAndReportsPositions) {
  CJexXStream stream;
  ASSERT_TRUE(stream.WriteBytes("\xEF\xBB\xBF" "a\r\nb", -1));
  ASSERT_TRUE(stream.Seek(0, 0));
  std::string line;
  ASSERT_TRUE(stream.ReadLine(true, line, kJexXLineLimit));
  EXPECT_EQ(line, "a");
  // 3 mark bytes, 'a' and CR LF make 6 bytes consumed, though the line holds one character.
  EXPECT_EQ(stream.GetPosition(), 6u);
  ASSERT_TRUE(stream.ReadLine(true, line, kJexXLineLimit));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(stream.ReadLine(true, line, kJexXLineLimit));

  char buffer[16];
  bool zeroSeen = true;
  uint32_t consumed = 9, length = 9;
  ASSERT_TRUE(stream.Seek(0, 0));
  // The 1-byte buffer is too small: the call fails and sets consumed to 0, replacing the 9 put
  // there.
  EXPECT_FALSE(stream.ReadLineBytes(true, buffer, zeroSeen, consumed, 1, length));
  EXPECT_EQ(consumed, 0u);
  // Raw bytes keep the mark. The length, 4, is the 3 mark bytes plus 'a', consumed (6) also counts
  // the CR LF, and zeroSeen is cleared from its starting true.
  ASSERT_TRUE(stream.ReadLineBytes(true, buffer, zeroSeen, consumed, sizeof buffer, length));
  EXPECT_STREQ(buffer, "\xEF\xBB\xBF" "a");
  EXPECT_EQ(consumed, 6u);
  EXPECT_EQ(length, 4u);
  EXPECT_FALSE(zeroSeen);
}

// A line longer than the limit comes back in pieces, each later ReadLine continuing where the cut
// fell. With maxBytes 8191 a piece holds 8190 bytes (8190 + 1810 = 10000); with kJexXLineLimit it
// holds 8191 (8191 + 1809), and a line of exactly 8191 bytes stays whole.
TEST(CJexXStream, LongLinesAreCutAtTheLimit) {
  struct Case {
    uint32_t lineBytes, maxBytes;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {10000, 8191, {8190, 1810}},
      {10000, kJexXLineLimit, {8191, 1809}},
      {8191, kJexXLineLimit, {8191}},
      {8192, kJexXLineLimit, {8191, 1}},
      {8190, 8191, {8190}},  // a line that fills the buffer keeps its line end
  };
  for (const auto &c : cases) {
    CJexXStream stream;
    std::string bytes(c.lineBytes, 'x');
    bytes += "\r\nend";
    ASSERT_TRUE(stream.WriteBytes(bytes.data(), static_cast<int>(bytes.size())));
    std::vector<std::string> lines = Lines(stream, true, c.maxBytes);
    // One more than the pieces: "end" must follow directly, with no empty line from a CR LF after
    // a piece that filled the buffer.
    ASSERT_EQ(lines.size(), c.lengths.size() + 1) << c.lineBytes;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) EXPECT_EQ(lines[i].size(), c.lengths[i]);
    EXPECT_EQ(lines.back(), "end");
  }
  CJexXStream stream;
  std::string line;
  ASSERT_TRUE(stream.WriteBytes("abc", -1));
  ASSERT_TRUE(stream.Seek(0, 0));
  // A 1-byte limit reads nothing, and the failed call must leave the position at 0.
  EXPECT_FALSE(stream.ReadLine(true, line, 1));
  EXPECT_EQ(stream.GetPosition(), 0u);
}

// Only the delimiter ends an item: CR LF stays inside the first item, a zero byte still ends one
// when stopAtZero is true, and a trailing delimiter yields no empty item. The UTF-16LE case keeps
// its LF inside the second item.
TEST(CJexXStream, DelimitedLinesEndOnlyAtTheDelimiter) {
  struct Case {
    std::string bytes;
    bool stopAtZero;
    std::vector<std::string> items;
  } cases[] = {
      {"a\r\nb;c;", true, {"a\r\nb", "c"}},
      {std::string("a;b\0c", 5), true, {"a", "b", "c"}},
      {Utf16(u"a;b\nc"), false, {"a", "b\nc"}},
  };
  for (const auto &c : cases) {
    CJexXStream stream;
    ASSERT_TRUE(stream.WriteBytes(c.bytes.data(), static_cast<int>(c.bytes.size())));
    ASSERT_TRUE(stream.Seek(0, 0));
    std::vector<std::string> items;
    std::string item;
    while (stream.ReadLineDelimited(c.stopAtZero, ';', kJexXLineLimit, item)) items.push_back(item);
    EXPECT_EQ(items, c.items);
  }
}

TEST(CJexXStream, TextCopyAndTextOfTheWholeData) {
  CJexXStream source, copy;
  ASSERT_TRUE(source.WriteBytes("h\xC3\xA9llo\0tail", 11));
  // ToText stops at the first zero byte, so "tail" is left out though the size is 11.
  EXPECT_EQ(source.ToText(), "h\xC3\xA9llo");
  ASSERT_TRUE(copy.WriteBytes("old data", -1));
  ASSERT_TRUE(copy.CopyFrom(source));
  EXPECT_EQ(Data(copy), Data(source));
  // CopyFrom replaces the old 8 bytes and leaves the position at the end of the copy, 11.
  EXPECT_EQ(copy.GetPosition(), 11u);
  // Copying a stream onto itself must keep its bytes.
  ASSERT_TRUE(copy.CopyFrom(copy));
  EXPECT_EQ(Data(copy), Data(source));
  CJexXStream empty;
  ASSERT_TRUE(copy.CopyFrom(empty));
  EXPECT_EQ(copy.GetSize(), 0u);
  std::string text = "stale";
  // An empty stream's text is empty, and GetText reports success while overwriting "stale".
  EXPECT_TRUE(empty.GetText(text));
  EXPECT_EQ(text, "");
}

// With the mark flag the saved file starts with the three mark bytes, even for empty data; without
// it the file holds exactly the data. The whole data is saved whatever the position. Loading
// replaces "previous" with the file's bytes, mark included, and leaves the position at the end.
TEST(CJexXStreamFiles, SaveAndLoadRoundTrip) {
  testutil::TempDir folder;
  struct Case {
    std::string data;
    bool mark;
    std::string file;
  } cases[] = {
      {"", true, "\xEF\xBB\xBF"},
      {"", false, ""},
      {"a\r\nb", true, "\xEF\xBB\xBF" "a\r\nb"},
      {std::string("\0\x01\xFF", 3), false, std::string("\0\x01\xFF", 3)},
      {std::string(100000, 'z'), false, std::string(100000, 'z')},
  };
  const std::string path = folder.File("round.txt");
  for (const auto &c : cases) {
    CJexXSerializationStream out;
    ASSERT_TRUE(out.WriteBytes(c.data.data(), static_cast<int>(c.data.size())));
    ASSERT_TRUE(out.Seek(0, 0));  // the position does not matter
    ASSERT_TRUE(out.SaveToFile(path, c.mark));
    EXPECT_EQ(testutil::ReadFile(path), c.file);

    CJexXStream in;
    ASSERT_TRUE(in.WriteBytes("previous", -1));
    ASSERT_TRUE(in.LoadFromFile(path));
    EXPECT_EQ(Data(in), c.file);
    EXPECT_EQ(in.GetPosition(), c.file.size());
  }
}

// LoadFromFile keeps the file's bytes as they are; ReadLine then drops the leading mark. In the
// second case, with stopAtZero false, zero bytes mark UTF-16LE text, whose lines come back as
// UTF-8.
TEST(CJexXStreamFiles, LinesOfFilesWithMixedEndsAndUtf16) {
  testutil::TempDir folder;
  struct Case {
    std::string file;
    bool stopAtZero;
    std::vector<std::string> lines;
  } cases[] = {
      {"\xEF\xBB\xBF" "k=v\r\nx\n\ry\r\n", true, {"k=v", "x", "", "y"}},
      {"\xFF\xFE" + Utf16(u"k=\u4E2D\u6587\r\n\u4E0A=1\r\n"), false, {"k=\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\x8A=1"}},
  };
  const std::string path = folder.File("lines.txt");
  for (const auto &c : cases) {
    ASSERT_TRUE(testutil::WriteFile(path, c.file));
    CJexXSerializationStream in;
    ASSERT_TRUE(in.LoadFromFile(path));
    EXPECT_EQ(Lines(in, c.stopAtZero, kJexXLineLimit), c.lines);
  }
}

// A failed load, of a missing file or of a folder, empties the stream instead of keeping its 5
// bytes. Saving into a missing folder fails, and so must saving to /dev/full, where the file opens
// but every write fails for lack of space.
TEST(CJexXStreamFiles, FailuresLeaveTheStreamEmpty) {
  testutil::TempDir folder;
  CJexXStream stream;
  ASSERT_TRUE(stream.WriteBytes("keep?", -1));
  EXPECT_FALSE(stream.LoadFromFile(folder.File("missing")));
  EXPECT_EQ(stream.GetSize(), 0u);
  ASSERT_TRUE(stream.WriteBytes("keep?", -1));
  EXPECT_FALSE(stream.LoadFromFile(folder.Path()));  // a folder
  EXPECT_EQ(stream.GetSize(), 0u);
  EXPECT_FALSE(stream.SaveToFile(folder.File("no/such/folder/file"), false));
  ASSERT_TRUE(stream.WriteBytes("data", -1));
  EXPECT_FALSE(stream.SaveToFile("/dev/full", false));  // the write fails: not reported as success
}

}  // namespace
