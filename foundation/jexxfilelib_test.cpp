/*
 * Tests the path helpers, the file helpers and CJexXIniFile. Path tests run tables of inputs and
 * expected results through the functions. File tests use the FileLib fixture, which gives each
 * test its own temporary folder. Two tests change process-wide state, the product name and the
 * message formatter, and leave it empty or unset at the end.
 */
#include "foundation/jexxfilelib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/jexxproduct.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;

TEST(Paths, TakingPathsApart) {
  struct Case {
    // Each case gives the path, then the expected results of ExtractFolderPath, GetPathWithoutExt,
    // GetFileExt and GetFileNameWithoutExt, in that order.
    std::string path, folder, withoutExt, ext, name;
  } cases[] = {
      {"/a/b.exe", "/a", "/a/b", ".exe", "b"},
      {"b.exe", "", "b", ".exe", "b"},
      {"/b", "/", "", "", "b"},
      {"/a.d/b", "/a.d", "", "", "b"},  // the dot of a folder is no extension
      {"/a/b.x.log", "/a", "/a/b.x", ".log", "b.x"},
      {"a\\b.c", "a", "a\\b", ".c", "b"},
      {"a\\b.c\\d", "a\\b.c", "", "", "d"},
      {"/a/b/", "/a/b", "", "", ""},
      {"/a/.hidden", "/a", "", "", ".hidden"},
      {"/a/.hidden.txt", "/a", "/a/.hidden", ".txt", ".hidden"},
      {"/a/b.", "/a", "/a/b", ".", "b"},
      {"a:b.log", "", "a:b", ".log", "a:b"},  // no drives: ":" is part of the name
      {"", "", "", "", ""},
  };
  // The cases cover "\" as a delimiter, a trailing delimiter, hidden names, a lone trailing dot
  // and ":" as an ordinary character.
  for (const auto &c : cases) {
    EXPECT_EQ(ExtractFolderPath(c.path), c.folder) << c.path;
    EXPECT_EQ(GetPathWithoutExt(c.path), c.withoutExt) << c.path;
    EXPECT_EQ(GetFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(GetFileNameWithoutExt(c.path), c.name) << c.path;
  }
}

TEST(Paths, PuttingPathsTogether) {
  struct Case {
    // Each case gives the path, the result of IncludeTrailingDelimiter and the result of
    // RemoveTrailingDelimiters.
    std::string path, withDelimiter, trimmed;
  } cases[] = {
      {"", "", ""},
      {"/a", "/a/", "/a"},
      {"/a/", "/a/", "/a"},
      {"a\\", "a\\", "a"},
      {"/a/b//\\", "/a/b//\\", "/a/b"},
      {" x/", " x/", "x"},
      {"/a/ ", "/a/ /", "/a/"},  // blanks go after the delimiters
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IncludeTrailingDelimiter(c.path), c.withDelimiter) << c.path;
    EXPECT_EQ(RemoveTrailingDelimiters(c.path), c.trimmed) << c.path;
  }
  EXPECT_EQ(JoinPath("", "n"), "n");
  EXPECT_EQ(JoinPath("/a", "n"), "/a/n");
  EXPECT_EQ(JoinPath("/a/", "n"), "/a/n");
  EXPECT_EQ(GetPathDelimiter(), "/");
  EXPECT_EQ(GetShortcutExt(), ".lnk");
}

TEST(Paths, ExpandResolvesAgainstTheCurrentFolder) {
  const std::string cwd = fs::current_path().string();
  // The current folder is read at run time, so the relative case does not depend on where the
  // tests start.
  EXPECT_EQ(ExpandPath("x/../y"), cwd + "/y");
  EXPECT_EQ(ExpandPath("/a/./b/../c"), "/a/c");
  EXPECT_EQ(ExpandPath("/a/b/"), "/a/b/");
  EXPECT_EQ(ExpandPath(""), "");
}

TEST(Paths, FoldersFromTheExecutable) {
  const std::string exe = GetExePath();
  ASSERT_FALSE(exe.empty());
  // Pins the binary's name, which the emergency log test relies on for its extensionless log path.
  EXPECT_EQ(fs::path(exe).filename(), "foundation_tests");
  const std::string folder = GetExeFolder();
  EXPECT_EQ(folder, fs::path(exe).parent_path().string());
  struct Case {
    std::string name;
    bool trailing;
    std::string suffix;
  } cases[] = {
      {"lang", true, "/../../lang/"},
      {"Database", false, "/../../Database"},
      {"", true, "/../../"},
      {"", false, "/../.."},
  };
  // Results are compared as text, so the ".." parts must be kept, not folded.
  for (const auto &c : cases) EXPECT_EQ(GetAppRelativeFolder(c.name, c.trailing), folder + c.suffix) << c.name;
  // Two levels above the program's folder, as the install tree lays it out.
  EXPECT_EQ(fs::weakly_canonical(GetAppRelativeFolder("", false)),
            fs::weakly_canonical(fs::path(exe).parent_path().parent_path().parent_path()));
}

TEST(Paths, ProductName) {
  // AppProductName is process-wide, so the test sets it back to empty and later tests do not see
  // the name set here.
  ASSERT_TRUE(AppProductName.Set("Brannock Sevice"));
  EXPECT_EQ(GetAppProductName(), "Brannock Sevice");
  ASSERT_TRUE(AppProductName.Set(""));
  EXPECT_EQ(GetAppProductName(), "");
}

// A temporary folder for each test.
class FileLib : public testing::Test {
 protected:
  std::string PathOf(const std::string &name) const { return m_Folder.File(name); }

  testutil::TempDir m_Folder;
};

TEST_F(FileLib, CreateFoldersLevelByLevel) {
  // Only "x" exists beforehand, so "y" and "z" are made level by level; the trailing delimiter
  // changes nothing.
  ASSERT_TRUE(fs::create_directory(PathOf("x")));
  EXPECT_TRUE(CreateFolders(PathOf("x/y/z/")));
  EXPECT_TRUE(fs::is_directory(PathOf("x/y/z")));
  EXPECT_TRUE(CreateFolders(PathOf("x/y/z")));  // all there already
  ASSERT_TRUE(testutil::WriteFile(PathOf("file"), "f"));
  // The "file" level is a regular file, so it cannot become a folder and the call fails.
  EXPECT_FALSE(CreateFolders(PathOf("file/sub")));  // a file stands in the way
  EXPECT_TRUE(CreateFolders(""));
}

TEST_F(FileLib, ExistsCopyAndShortcuts) {
  ASSERT_TRUE(testutil::WriteFile(PathOf("a.txt"), "first"));
  EXPECT_TRUE(IsFileExisting(PathOf("a.txt")));
  EXPECT_FALSE(IsFileExisting(m_Folder.Path()));
  EXPECT_FALSE(IsFileExisting(PathOf("missing")));

  EXPECT_TRUE(CopyFileTo(PathOf("a.txt"), PathOf("b.txt"), false));
  EXPECT_EQ(testutil::ReadFile(PathOf("b.txt")), "first");
  ASSERT_TRUE(testutil::WriteFile(PathOf("a.txt"), "second"));
  EXPECT_FALSE(CopyFileTo(PathOf("a.txt"), PathOf("b.txt"), false));
  EXPECT_EQ(testutil::ReadFile(PathOf("b.txt")), "first");
  EXPECT_TRUE(CopyFileTo(PathOf("a.txt"), PathOf("b.txt"), true));
  EXPECT_EQ(testutil::ReadFile(PathOf("b.txt")), "second");
  EXPECT_FALSE(CopyFileTo(PathOf("missing"), PathOf("c.txt"), true));

  std::string target = "stale";
  // A regular file named like a shell link still does not resolve, and ResolveShortcut clears the
  // old target.
  ASSERT_TRUE(testutil::WriteFile(PathOf("data.lnk"), "not a link here"));
  EXPECT_FALSE(ResolveShortcut(PathOf("data.lnk"), target));
  EXPECT_EQ(target, "");
  EXPECT_EQ(ResolveFolder(m_Folder.Path()), m_Folder.Path());
  // "data/" names no folder and data.lnk does not resolve, so the path comes back unchanged,
  // trailing delimiter included.
  EXPECT_EQ(ResolveFolder(PathOf("data/")), PathOf("data/"));
}

TEST_F(FileLib, IniReadsSectionsAndKeysWithoutCase) {
  // The text starts with a UTF-8 mark and mixes CR LF with LF endings. "Default" appears twice in
  // [Language] and once in [ Other ], to test first-match and case-blind lookup.
  const std::string ini =
      "\xEF\xBB\xBF"
      "top=before any section\r\n"
      "[Language]\r\n"
      "; comment=no\r\n"
      "Default = chs \r\n"
      "quoted=\" spaced \"\r\n"
      "single='x'\r\n"
      "empty=\r\n"
      "no separator\r\n"
      "default=second\r\n"
      "  [ Other ]\n"
      "default=other\n"
      "path=a=b\n";
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"Language", "Default", "chs"},
      {"LANGUAGE", "default", "chs"},  // the first of two wins
      {"Language", "quoted", " spaced "},
      {"Language", "single", "x"},
      {"Language", "empty", ""},
      {"Language", "comment", "(default)"},
      {"Language", "no separator", "(default)"},
      {"other", "Default", "other"},
      {"Other", "path", "a=b"},
      {"Missing", "default", "(default)"},
      {"", "top", "before any section"},
  };
  ASSERT_TRUE(testutil::WriteFile(PathOf("lang.cfg"), ini));
  // Both modes must give the same answers from the same file.
  for (bool memory : {true, false}) {
    CJexXIniFile file(memory);
    std::string error;
    ASSERT_TRUE(file.Open(PathOf("lang.cfg"), false, &error)) << error;
    for (const auto &c : cases)
      EXPECT_EQ(file.ReadString(c.section, c.key, "(default)"), c.value) << c.section << "/" << c.key << " " << memory;
  }
}

TEST_F(FileLib, TheMissingFileMessageGoesThroughTheFormatterWhenOneIsSet) {
  CJexXIniFile file(true);
  std::string error;
  // The formatter echoes the untranslated literal and the argument, showing that it receives the
  // whole English text and the expanded path.
  SetFileLibMessageFormatter([](const char *format, const std::string &argument) {
    return std::string(format) + "|" + argument;
  });
  EXPECT_FALSE(file.Open(PathOf("missing.cfg"), false, &error));
  EXPECT_EQ(error, "CJexXFileLib->File \"%s\" not exist.|" + PathOf("missing.cfg"));
  // Resetting to null restores the English form for the rest of the tests.
  SetFileLibMessageFormatter(nullptr);
  EXPECT_FALSE(file.Open(PathOf("missing.cfg"), false, &error));
  EXPECT_EQ(error, "File \"" + PathOf("missing.cfg") + "\" not exist.");
}

TEST_F(FileLib, IniOpenFailuresAndModes) {
  CJexXIniFile closed(true);
  EXPECT_EQ(closed.ReadString("s", "k", "d"), "d");

  CJexXIniFile file(true);
  std::string error;
  const fs::path previous = fs::current_path();
  // The relative name is opened from inside the temporary folder, and the error must name the
  // expanded absolute path; the current folder is set back at once.
  fs::current_path(m_Folder.Path());
  EXPECT_FALSE(file.Open("missing.cfg", false, &error));  // named by its expanded path
  fs::current_path(previous);
  EXPECT_EQ(error, "File \"" + PathOf("missing.cfg") + "\" not exist.");
  EXPECT_EQ(file.ReadString("s", "k", "d"), "d");
  // With create a missing file opens as empty, and every lookup gives the default.
  ASSERT_TRUE(file.Open(PathOf("missing.cfg"), true, &error));
  EXPECT_EQ(file.ReadString("s", "k", "d"), "d");
  EXPECT_FALSE(fs::exists(PathOf("missing.cfg")));  // nothing is created

  ASSERT_TRUE(fs::create_directory(PathOf("folder.cfg")));
  error.clear();
  // A folder exists but cannot be read as a file, so even create fails, with a non-empty system
  // reason.
  EXPECT_FALSE(file.Open(PathOf("folder.cfg"), true, &error));
  EXPECT_NE(error, "");

  // A UTF-16LE file with its mark.
  const std::u16string text = u"\uFEFF[s]\r\nk=\u4E2D\r\n";
  std::string bytes;
  // Each UTF-16 unit is written low byte first, giving a UTF-16LE file with its mark.
  for (char16_t u : text) bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  ASSERT_TRUE(testutil::WriteFile(PathOf("wide.cfg"), bytes));
  CJexXIniFile memory(true), plain(false);
  ASSERT_TRUE(memory.Open(PathOf("wide.cfg"), false, &error));
  ASSERT_TRUE(plain.Open(PathOf("wide.cfg"), false, &error));
  // The expected value is the UTF-8 form of U+4E2D, showing that the reader turns UTF-16LE into
  // UTF-8.
  EXPECT_EQ(memory.ReadString("s", "k", ""), "\xE4\xB8\xAD");

  // The memory reader keeps what it read; the plain reader reads the file each time.
  ASSERT_TRUE(testutil::WriteFile(PathOf("wide.cfg"), "[s]\nk=new\n"));
  EXPECT_EQ(memory.ReadString("s", "k", ""), "\xE4\xB8\xAD");
  EXPECT_EQ(plain.ReadString("s", "k", ""), "new");
  plain.Close();
  // After Close the reader is gone, so the default comes back even though the file is still
  // readable.
  EXPECT_EQ(plain.ReadString("s", "k", "closed"), "closed");
}

}  // namespace
