/*
 * Tests the bitmap cache against small GIF files written into a temporary directory with set
 * modification times. Each test builds its own cache and fills it through CopyTo or Refresh. It
 * then changes a file on disk and checks through CopyTo and Find whether the cached picture was
 * kept or read again. That outcome depends on the number the cache is made with and on the forced
 * flag of Refresh.
 */
#include "forms/jexxbitmapcache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/testutil.h"

namespace ui = platform::ui;

namespace {

// A GIF header of the given size.
std::string Gif(int width, int height) {
  // Six signature bytes come first, then width and height as two-byte little-endian fields with
  // only the low byte set, so sizes must stay below 256; the trailing dots are filler.
  return std::string("GIF89a") + static_cast<char>(width) + '\0' + static_cast<char>(height) + '\0' + "...";
}

void SetFileTime(const std::string &path, int secondsAgo) {
  // Backdating by a chosen number of seconds gives each write a distinct time, which is what the
  // file-age checks compare.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

class BitmapCacheTest : public testing::Test {
 protected:
  std::string Write(const std::string &name, const std::string &content, int secondsAgo) {
    const std::string path = m_Dir.File(name);
    // EXPECT rather than ASSERT, as a helper returning a value cannot use ASSERT; a failed write
    // still marks the test failed.
    EXPECT_TRUE(testutil::WriteFile(path, content));
    SetFileTime(path, secondsAgo);
    return path;
  }
  testutil::TempDir m_Dir;
};

TEST_F(BitmapCacheTest, AFileIsReadOnceAndPathsDifferingInCaseAreTwoEntries) {
  CJexXBitmapCache cache(0);
  const std::string lower = Write("pic.gif", Gif(3, 4), 100);
  const std::string upper = Write("PIC.gif", Gif(5, 6), 100);
  ui::Bitmap bitmap;
  ASSERT_TRUE(cache.CopyTo(lower, &bitmap));
  EXPECT_EQ(bitmap.GetWidth(), 3);
  // Changed on disk: without file-age checks the cached picture stays.
  Write("pic.gif", Gif(9, 9), 10);
  ASSERT_TRUE(cache.CopyTo(lower, &bitmap));
  EXPECT_EQ(bitmap.GetWidth(), 3);
  // The other file is another entry with its own picture.
  ASSERT_TRUE(cache.CopyTo(upper, &bitmap));
  EXPECT_EQ(bitmap.GetWidth(), 5);
  EXPECT_NE(cache.Find(lower), cache.Find(upper));
  // A forced refresh reads the file again.
  ASSERT_TRUE(cache.Refresh(lower, true));
  ASSERT_TRUE(cache.CopyTo(lower, &bitmap));
  EXPECT_EQ(bitmap.GetWidth(), 9);
}

TEST_F(BitmapCacheTest, AMissingOrBrokenFileCachesNothingAndKeepsAnOlderPicture) {
  CJexXBitmapCache cache(1);
  ui::Bitmap bitmap;
  EXPECT_FALSE(cache.CopyTo(m_Dir.File("missing.gif"), &bitmap));
  EXPECT_EQ(cache.Find(m_Dir.File("missing.gif")), nullptr);
  const std::string broken = Write("broken.gif", "no picture", 100);
  EXPECT_FALSE(cache.Refresh(broken, false));
  EXPECT_EQ(cache.Find(broken), nullptr);

  const std::string path = Write("p.gif", Gif(3, 4), 100);
  ASSERT_TRUE(cache.Refresh(path, false));
  Write("p.gif", "damaged", 50);
  EXPECT_FALSE(cache.Refresh(path, false));
  ASSERT_NE(cache.Find(path), nullptr);
  EXPECT_EQ(cache.Find(path)->m_Object->GetWidth(), 3);
  cache.ClearCache();
  EXPECT_EQ(cache.Find(path), nullptr);
}

TEST_F(BitmapCacheTest, WithFileAgeChecksOnlyAChangedFileIsReadAgain) {
  CJexXBitmapCache cache(1);
  const std::string path = Write("p.gif", Gif(3, 4), 100);
  const auto firstTime = std::filesystem::last_write_time(path);
  ASSERT_TRUE(cache.Refresh(path, false));
  EXPECT_GT(cache.Find(path)->m_FileTime, 40000.0) << "a date-time of this century";

  // New content under the same time: the cached picture is used.
  Write("p.gif", Gif(7, 8), 0);
  // Putting back the first time after writing new content shows that the check looks at the time,
  // not at the content.
  std::filesystem::last_write_time(path, firstTime);
  ui::Bitmap bitmap;
  ASSERT_TRUE(cache.CopyTo(path, &bitmap));
  EXPECT_EQ(bitmap.GetWidth(), 3);
  // Another time: read again.
  SetFileTime(path, 10);
  ASSERT_TRUE(cache.CopyTo(path, &bitmap));
  EXPECT_EQ(bitmap.GetWidth(), 7);
}

}  // namespace
