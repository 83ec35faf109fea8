/*
 * Checks ReadPictureSize against hand-built headers of each format and against malformed and
 * oversize ones. It also checks that a failed LoadFromFile keeps the earlier size and names the
 * path in its error.
 */
#include "platform/ui/bitmap.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testutil.h"

namespace platform::ui {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The headers of small pictures, byte for byte.
const std::string kPng = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x01,
                                0x02, 0, 0, 0, 0x03, 8, 6, 0, 0, 0});
// Width 5 and height 7 as little-endian 16-bit values at offsets 6 and 8.
const std::string kGif = Bytes({'G', 'I', 'F', '8', '9', 'a', 0x05, 0x00, 0x07, 0x00, 0xF0, 0, 0});
// Builds a 54-byte BMP header with width at offset 18 and height at 22, both little-endian, and
// all other bytes zero.
std::string Bmp(int32_t width, int32_t height) {
  std::string b = Bytes({'B', 'M'}) + std::string(16, '\0');
  for (const int32_t v : {width, height})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
  return b + std::string(28, '\0');
}
// SOI, an APP0 segment of 16 bytes, then the frame header with height 0x0102 and width 0x0304.
std::string Jpeg(int frameMarker) {
  // The APP0 length 0x0010 covers its two length bytes plus the 14 'J' bytes, so the scan lands on
  // the 0xFF fill byte just before the frame marker.
  return Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + std::string(14, 'J') +
         Bytes({0xFF, 0xFF, frameMarker, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04, 0x03});
}

TEST(Bitmap, PictureSizesComeFromTheHeaders) {
  struct Case {
    const char *name;
    std::string bytes;
    bool ok;
    int32_t width;
    int32_t height;
  };
  // PNG width bytes 00 00 01 02 read as 258; the JPEG cases read height 0x0102 = 258 and width
  // 0x0304 = 772; INT32_MIN negates to 2147483648, which is over the limit.
  const Case cases[] = {
      {"png", kPng, true, 258, 3},
      {"gif", kGif, true, 5, 7},
      {"bmp", Bmp(11, 13), true, 11, 13},
      {"bmp stored top-down", Bmp(11, -13), true, 11, 13},
      {"jpeg baseline after metadata and a fill byte", Jpeg(0xC0), true, 772, 258},
      {"jpeg progressive", Jpeg(0xC2), true, 772, 258},
      {"jpeg huffman table is no frame", Jpeg(0xC4), false, 0, 0},
      {"jpeg without frame before its data", Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}), false, 0, 0},
      {"jpeg segment running past the end", Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0}), false, 0, 0},
      {"png cut short", kPng.substr(0, 20), false, 0, 0},
      {"bmp of width 0", Bmp(0, 5), false, 0, 0},
      {"bmp wider than the limit", Bmp(65536, 5), false, 0, 0},
      {"bmp of the least negative height", Bmp(5, INT32_MIN), false, 0, 0},
      {"not a picture", "plain text, long enough to look like a header", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case &c : cases) {
    // Seeded with -1 so that a success that left a side unwritten would fail the check.
    int32_t width = -1;
    int32_t height = -1;
    EXPECT_EQ(ReadPictureSize(c.bytes, &width, &height), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(width, c.width) << c.name;
      EXPECT_EQ(height, c.height) << c.name;
    }
  }
}

TEST(Bitmap, LoadingKeepsThePictureWhenTheFileIsNoPicture) {
  testutil::TempDir dir;
  ASSERT_TRUE(testutil::WriteFile(dir.File("a.png"), kPng));
  ASSERT_TRUE(testutil::WriteFile(dir.File("a.txt"), "not a picture"));
  Bitmap bitmap;
  std::string error;
  ASSERT_TRUE(bitmap.LoadFromFile(dir.File("a.png"), &error)) << error;
  EXPECT_EQ(bitmap.GetWidth(), 258);
  EXPECT_FALSE(bitmap.LoadFromFile(dir.File("a.txt"), &error));
  EXPECT_EQ(error, "\"" + dir.File("a.txt") + "\" holds no picture.");
  // A missing file with a null error pointer must also leave the size from a.png as it was.
  EXPECT_FALSE(bitmap.LoadFromFile(dir.File("missing.png"), nullptr));
  EXPECT_EQ(bitmap.GetWidth(), 258);
  EXPECT_EQ(bitmap.GetHeight(), 3);
}

}  // namespace
}  // namespace platform::ui
