/*
 * Tests CJexXPipeMessageReader alone, feeding it chunks of bytes with no socket. The cases cover
 * zero bytes at every position in a chunk, the length limit with and without a zero byte, and a
 * long random chunking that runs past the reader's compaction threshold. Feed drains the reader
 * after each append, as the pipe classes do.
 */
#include "ipc/jexxnamedpipe.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/jexxstream.h"

namespace {

using Result = CJexXPipeMessageReader::Result;

std::string StreamText(const CJexXStream &stream) {
  return std::string(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
}

// Appends the chunks in turn and, after each, takes every message that is complete.
std::vector<std::string> Feed(CJexXPipeMessageReader &reader, const std::vector<std::string> &chunks, Result *last) {
  std::vector<std::string> messages;
  CJexXSerializationStream stream;
  *last = Result::kIncomplete;
  for (const std::string &chunk : chunks) {
    EXPECT_TRUE(reader.Append(chunk.data(), chunk.size()));
    // Takes messages until the first result that is not a message, which is left in *last for the
    // case checks.
    while ((*last = reader.TakeMessage(&stream)) == Result::kMessage) {
      EXPECT_EQ(stream.GetPosition(), 0u);
      messages.push_back(StreamText(stream));
    }
    // Nothing after kTooLong is fed, since a connection ends there.
    if (*last == Result::kTooLong) break;
  }
  return messages;
}

TEST(PipeMessageReader, EveryZeroByteEndsAMessageWhereverItFalls) {
  using namespace std::string_literals;
  const struct {
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    bool partialLeft;
  } cases[] = {
      {{"abc\0"s}, {"abc"}, false},
      {{"ab", "c\0"s}, {"abc"}, false},
      {{"a\0b\0"s}, {"a", "b"}, false},
      {{"a\0bc"s, "d\0"s}, {"a", "bcd"}, false},
      {{"\0"s}, {""}, false},
      {{"\0\0"s}, {"", ""}, false},
      {{"x\0tail"s}, {"x"}, true},
      {{"", "abc"}, {}, true},
  };
  // An empty chunk appends nothing, so the last case holds "abc" with no message, and "\0\0"
  // yields two empty messages.
  for (const auto &c : cases) {
    CJexXPipeMessageReader reader;
    Result last;
    EXPECT_EQ(Feed(reader, c.chunks, &last), c.messages);
    EXPECT_EQ(last, Result::kIncomplete);
    EXPECT_EQ(reader.HasPartial(), c.partialLeft);
  }
}

TEST(PipeMessageReader, AMessageLongerThanTheLimitIsRefusedWithOrWithoutItsEnd) {
  using namespace std::string_literals;
  const struct {
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    Result last;
  } cases[] = {
      {{"abcd\0"s}, {"abcd"}, Result::kIncomplete},
      {{"ab", "cd\0"s}, {"abcd"}, Result::kIncomplete},
      {{"abcde\0"s}, {}, Result::kTooLong},
      {{"ok\0abcde"s}, {"ok"}, Result::kTooLong},
      {{"abc", "de"}, {}, Result::kTooLong},
  };
  for (const auto &c : cases) {
    // With a limit of 4, a four-byte message is taken, and a fifth byte refuses the message even
    // before its zero byte arrives.
    CJexXPipeMessageReader reader(4);
    Result last;
    EXPECT_EQ(Feed(reader, c.chunks, &last), c.messages);
    EXPECT_EQ(last, c.last);
  }
}

// Many small messages cut into chunks at random places, beyond the size at which the reader
// drops what it has taken: each comes out once, whole and in order.
TEST(PipeMessageReader, ManyMessagesInRandomChunksComeOutWholeAndInOrder) {
  std::string wire;
  std::vector<std::string> sent;
  // Messages of 11 to 15 bytes with their zero bytes, 20000 of them, come to far more than the
  // 65536 bytes at which taken bytes are erased, so compaction runs many times.
  for (int i = 0; i < 20000; ++i) {
    sent.push_back("<m i=\"" + std::to_string(i) + "\"/>");
    wire += sent.back();
    wire += '\0';
  }
  // A fixed seed keeps the chunk sizes, 1 to 5000 bytes, the same on every run.
  std::mt19937 random(12345);
  std::vector<std::string> chunks;
  for (size_t at = 0; at < wire.size();) {
    const size_t size = std::min<size_t>(wire.size() - at, random() % 5000 + 1);
    chunks.push_back(wire.substr(at, size));
    at += size;
  }
  CJexXPipeMessageReader reader;
  Result last;
  EXPECT_EQ(Feed(reader, chunks, &last), sent);
  EXPECT_FALSE(reader.HasPartial());
}

}  // namespace
