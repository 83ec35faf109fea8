/*
 * Tests the translation functions: the fallback from a literal to the text after its first "->",
 * and the filling of %s, %d, %u, %ld, %f and %lf placeholders in order from typed arguments. It
 * checks the general form used for floating-point values, and loading language files from a folder
 * into tables keyed by a case-insensitive language code. It also covers the per-thread language
 * with its process-wide default, and freeing the tables, which runs in a forked child so the
 * one-way state stays untouched in this process.
 */
#include "foundation/jexxlocale.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jexxfilelib.h"
#include "tests/support/testutil.h"

namespace {

// Only the first arrow splits the literal, so "CJexXA->B->C" gives "B->C"; a literal without an
// arrow comes back whole, and a null pointer gives "".
TEST(JexXLocale, WithoutATranslationTheTextAfterTheFirstArrowIsUsed) {
  const struct {
    const char *literal;
    const char *expected;
  } cases[] = {
      {"CJexXThread->Start thread failed.", "Start thread failed."},
      {"Memory not enough.", "Memory not enough."},
      {"CJexXA->B->C", "B->C"},
      {"->", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(GetLanguageText(c.literal), c.expected) << c.literal;
    EXPECT_EQ(GetLanguageString(c.literal), c.expected) << c.literal;
  }
  EXPECT_EQ(GetLanguageText(nullptr), "");
}

// The arguments are CJexXFormatArg values built implicitly from strings, signed and unsigned
// integers of either width, and doubles.
struct FormatCase {
  const char *format;
  std::vector<CJexXFormatArg> args;
  const char *expected;
};

TEST(JexXLocale, FormatFillsPlaceholdersInOrderAndLeavesOthers) {
  // Each argument fills the next recognised placeholder: %x, %5d, %l and a lone trailing % stay as
  // written and take no argument, so "%x and %d" with 7 gives "%x and 7". %u shows a negative
  // int32 as its unsigned 32-bit value (-1 gives 4294967295), %s accepts numbers and %d accepts a
  // string. When arguments run out, later placeholders stay but %% still collapses, and surplus
  // arguments are ignored.
  const FormatCase cases[] = {
      {"CJexXLocale->Load language file %s failed.", {"/opt/lang/x"}, "Load language file /opt/lang/x failed."},
      {"A->%d%%", {5}, "5%"},
      {"A->%x and %d", {7}, "%x and 7"},
      {"A->%ld then %d", {int32_t{-1}, int64_t{9000000000}}, "-1 then 9000000000"},
      {"A->%u|%u|%u", {int32_t{-1}, uint32_t{4000000000u}, uint64_t{1} << 40}, "4294967295|4000000000|1099511627776"},
      {"A->%f|%lf", {1.5, 1e20}, "1.5|1E20"},
      {"A->%s|%s|%s", {std::string("text"), 12, 0.25}, "text|12|0.25"},
      {"A->%d", {"not a number"}, "not a number"},
      {"A->%%d%%%", {1}, "%d%%"},
      {"A->%5d %l %", {3}, "%5d %l %"},
      {"A->%s and %s, %d%%", {"x"}, "x and %s, %d%"},
      {"A->%s", {}, "%s"},
      {"A->no placeholder", {1, 2}, "no placeholder"},
      {"CJexXThread->Execute thread %d catched exception \"%s\".",
       {1234, "relay->boom"},
       "Execute thread 1234 catched exception \"relay->boom\"."},
      {"no arrow %s", {"kept"}, "no arrow kept"},
  };
  // The arrow inside the "relay->boom" argument is not stripped; only the format loses the text
  // before its first arrow.
  for (const FormatCase &c : cases) EXPECT_EQ(FormatLanguageTextArgs(c.format, c.args), c.expected) << c.format;
}

TEST(JexXLocale, VariadicFormTakesTypedValues) {
  const std::string host = "127.0.0.1";
  EXPECT_EQ(FormatLanguageText("B->port %d, host %s, size %u, ratio %f", 8080, host, 7u, 0.5),
            "port 8080, host 127.0.0.1, size 7, ratio 0.5");
  EXPECT_EQ(FormatLanguageText("B->plain"), "plain");
  // The int64 minimum prints in full, with no overflow from negating it.
  EXPECT_EQ(FormatLanguageText("B->%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// Values print with at most 15 significant digits, so 0.1 + 0.2 gives "0.3" and 1/3 gives 15
// threes. The exponent form, an uppercase E with no plus sign or leading zeros, is used below 1E-4
// (0.0001 stays fixed, 0.00001 gives "1E-5") and from 1E15 up (123456789012345 stays fixed).
// Infinities and NaN are uppercase.
TEST(JexXLocale, FloatsUseTheGeneralFormWithAPoint) {
  const struct {
    double value;
    const char *expected;
  } cases[] = {
      {0.5, "0.5"},
      {100, "100"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {2.5e100, "2.5E100"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatLanguageText("A->%f", c.value), c.expected) << c.value;
}

// A language folder in a temporary tree. The language tables are process-wide, so each
// test loads its own codes and leaves the calling thread without a language.
class LanguageTree : public testing::Test {
 protected:
  // A failure here stops the remaining teardown, leaving the default language set for the next
  // test.
  void TearDown() override {
    ASSERT_TRUE(SetThreadLanguage(""));
    SetDefaultLanguage("");
  }
  // The trailing slash lets file names be appended directly, as Folder() + name.
  std::string Folder() const { return m_Dir.File("lang/"); }
  void Write(const std::string &name, const std::string &content) {
    // The folder is created only when a test writes into it, so the start-up failure test can
    // check that InitLanguageIn makes it itself.
    std::filesystem::create_directories(Folder());
    ASSERT_TRUE(testutil::WriteFile(Folder() + name, content));
  }
  testutil::TempDir m_Dir;
};

TEST_F(LanguageTree, StartUpMakesTheSettingsFromTheDefaultsAndLoadsTheLibraryStrings) {
  const std::string defaults = "; shipped\n[Default]\nlang=CHS\n";
  Write("lang.default.cfg", defaults);
  // A language file may begin with a byte-order mark and ';' comment lines, and holds one
  // "literal"="translation" pair per CR LF line.
  Write("jexx_lang.chs",
        "\xEF\xBB\xBF;;; library strings\r\n"
        "\"CJexXTest->Found.\"=\"\xE6\x89\xBE\xE5\x88\xB0\xE4\xBA\x86\xE3\x80\x82\"\r\n"
        "\"CJexXTest->Empty.\"=\"\"\r\n"
        "\"CJexXTest->From %s to %d.\"=\"\xE5\x88\xB0 %d\xEF\xBC\x8C\xE4\xBB\x8E %s\xE3\x80\x82\"\r\n");
  std::string error;
  // lang.cfg is missing, so it is made as a byte-for-byte copy of lang.default.cfg, and its lang
  // value becomes the calling thread's language.
  ASSERT_TRUE(InitLanguageIn(Folder(), &error)) << error;
  EXPECT_EQ(testutil::ReadFile(Folder() + "lang.cfg"), defaults);
  EXPECT_EQ(GetThreadLanguage(), "CHS");

  // An empty translation is used as it stands rather than falling back, and a key must match
  // exactly: "CJexXTest->Found" without its period finds nothing.
  const struct {
    const char *literal;
    const char *expected;
  } cases[] = {
      {"CJexXTest->Found.", "\xE6\x89\xBE\xE5\x88\xB0\xE4\xBA\x86\xE3\x80\x82"},
      {"CJexXTest->Empty.", ""},
      {"CJexXTest->Missing one.", "Missing one."},
      {"CJexXTest->Found", "Found"},
  };
  for (const auto &c : cases) EXPECT_EQ(GetLanguageText(c.literal), c.expected) << c.literal;
  // The arguments fill the translation's placeholders in the translation's order.
  EXPECT_EQ(FormatLanguageText("CJexXTest->From %s to %d.", "here", 5),
            "\xE5\x88\xB0 here\xEF\xBC\x8C\xE4\xBB\x8E 5\xE3\x80\x82");

  // Another thread has no language of its own and takes the default.
  std::string other;
  // The thread's result equals the main thread's translated text, so start-up also made CHS the
  // default.
  std::thread([&other] { other = GetLanguageText("CJexXTest->Found."); }).join();
  EXPECT_EQ(other, GetLanguageText("CJexXTest->Found."));
  // No table is loaded for "enu", so this thread falls back to the English text, while a new
  // thread still takes the CHS default and gets that table's empty translation.
  ASSERT_TRUE(SetThreadLanguage("enu"));
  EXPECT_EQ(GetLanguageText("CJexXTest->Found."), "Found.");
  std::thread([&other] { other = GetLanguageText("CJexXTest->Empty."); }).join();
  EXPECT_EQ(other, "");

  // An existing lang.cfg is kept.
  ASSERT_TRUE(testutil::WriteFile(Folder() + "lang.cfg", "[Default]\n"));
  // A lang.cfg with no lang entry leaves the thread's language as it was.
  ASSERT_TRUE(InitLanguageIn(Folder(), &error)) << error;
  EXPECT_EQ(testutil::ReadFile(Folder() + "lang.cfg"), "[Default]\n");
  EXPECT_EQ(GetThreadLanguage(), "enu");
}

// With neither lang.cfg nor lang.default.cfg, start-up fails with an error naming lang.cfg and
// keeps the thread's language.
TEST_F(LanguageTree, StartUpFailsWithoutSettingsAndWithoutTheLibraryStrings) {
  ASSERT_TRUE(SetThreadLanguage("before"));
  std::string error;
  EXPECT_FALSE(InitLanguageIn(Folder(), &error));
  EXPECT_TRUE(std::filesystem::is_directory(Folder())) << "the folder is made";
  EXPECT_NE(error.find("lang.cfg"), std::string::npos) << error;
  EXPECT_EQ(GetThreadLanguage(), "before");

  // Here the language is set to "xx" even though loading the library strings then fails, and the
  // error shows that jexx_lang.chs is sought whatever the lang value.
  Write("lang.cfg", "[Default]\nlang=xx\n");
  error.clear();
  EXPECT_FALSE(InitLanguageIn(Folder(), &error));
  EXPECT_EQ(error, "Load language file " + Folder() + "jexx_lang.chs failed.");
  EXPECT_EQ(GetThreadLanguage(), "xx");
}

// Files loaded under one code merge, and a key in the later file replaces the earlier one ("T->b"
// becomes "2"). Codes match without regard to case ("union", "UNION", "Union"), keys with regard
// to it ("t->a" falls back to "a"). A missing file and an empty code both fail with the path in
// the error.
TEST_F(LanguageTree, FilesOfOneLanguageAddUpAndTheLaterWins) {
  Write("first", "\"T->a\"=\"1\"\r\n\"T->b\"=\"1\"\r\n");
  Write("second", "\"T->b\"=\"2\"\r\n\"T->c\"=\"2\"\r\n");
  std::string error;
  ASSERT_TRUE(LoadLanguageFileFrom(Folder(), "union", "first", &error)) << error;
  ASSERT_TRUE(LoadLanguageFileFrom(Folder(), "UNION", "second", &error)) << error;
  EXPECT_FALSE(LoadLanguageFileFrom(Folder(), "union", "missing", &error));
  EXPECT_EQ(error, "Load language file " + Folder() + "missing failed.");
  EXPECT_FALSE(LoadLanguageFileFrom(Folder(), "", "first", &error));
  EXPECT_EQ(error, "Load language file " + Folder() + "first failed.");

  ASSERT_TRUE(SetThreadLanguage("Union"));
  const struct {
    const char *literal;
    const char *expected;
  } cases[] = {{"T->a", "1"}, {"T->b", "2"}, {"T->c", "2"}, {"T->d", "d"}, {"t->a", "a"}};
  for (const auto &c : cases) EXPECT_EQ(GetLanguageString(c.literal), c.expected) << c.literal;
}

TEST_F(LanguageTree, LoadedStringsTranslateTheFileLibrarysMessageToo) {
  // Inside a quoted key in the file, \" stands for a quote character.
  Write("strings", "\"CJexXFileLib->File \\\"%s\\\" not exist.\"=\"Datei %s fehlt.\"\r\n");
  std::string error;
  ASSERT_TRUE(LoadLanguageFileFrom(Folder(), "deu", "strings", &error)) << error;
  ASSERT_TRUE(SetThreadLanguage("deu"));
  CJexXIniFile ini(true);
  EXPECT_FALSE(ini.Open(Folder() + "missing.cfg", false, &error));
  EXPECT_EQ(error, "Datei " + ExpandPath(Folder() + "missing.cfg") + " fehlt.");
}

// Translations from a damaged or hostile language file: the formatter gives a wrong text,
// never a crash or a read beyond its arguments.
TEST_F(LanguageTree, HostileTranslationsNeverReachBeyondTheArguments) {
  const struct {
    const char *translation;
    const char *expected;
  } cases[] = {
      {"%s%s%s%s%d%u%ld%f%lf", "name7%s%s%d%u%ld%f%lf"},
      {"%n%p%x%hn%99999999s%.*s%", "%n%p%x%hn%99999999s%.*s%"},
      {"%d then %s", "name then 7"},
      {"%u", "name"},
      {"100%", "100%"},
      {"%%s %%", "%s %"},
      {"", ""},
  };
  std::string content;
  // Each case becomes the translation of its own key, "H->case <i> %s %d".
  for (size_t i = 0; i < std::size(cases); ++i)
    content += "\"H->case " + std::to_string(i) + " %s %d\"=\"" + cases[i].translation + "\"\r\n";
  Write("hostile", content);
  std::string error;
  ASSERT_TRUE(LoadLanguageFileFrom(Folder(), "hostile", "hostile", &error)) << error;
  ASSERT_TRUE(SetThreadLanguage("hostile"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string format = "H->case " + std::to_string(i) + " %s %d";
    EXPECT_EQ(FormatLanguageText(format.c_str(), "name", 7), cases[i].expected) << cases[i].translation;
  }
  // With no arguments every placeholder of the translation stays, though the key's own format had
  // two.
  EXPECT_EQ(FormatLanguageText("H->case 0 %s %d"), "%s%s%s%s%d%u%ld%f%lf");
}

// What the function returns, computed in a child process, so that process-wide state
// that only goes one way stays untouched here.
std::string InChild(const std::function<std::string()> &run) {
  // A pipe carries the child's result back to the parent.
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    // Without this close, the parent's read loop would never see end of file.
    const std::string result = run();
    const bool written = write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    // _exit skips static destructors and atexit handlers, so the child leaves shared state and
    // buffered output alone.
    _exit(written ? 0 : 1);
  }
  // The parent closes its write end so the read loop ends once the child exits.
  close(out[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // A failed fork reaches this point with an empty pipe and is reported like a failed child.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  return result;
}

// The expected text traces the steps: the loaded translation; after freeing, the thread's language
// reads as the default; the same code then finds no table and falls back. A reload followed by a
// second free keeps both the table and the language, so freeing takes effect only once.
TEST_F(LanguageTree, FreeingTheTablesLeavesTheEnglishTextsAndHappensOnce) {
  Write("strings", "\"F->text\"=\"translated\"\r\n");
  const std::string folder = Folder();
  const std::string seen = InChild([&folder]() -> std::string {
    std::string error, seen;
    if (!LoadLanguageFileFrom(folder, "free", "strings", &error) || !SetThreadLanguage("free")) return "set-up failed";
    SetDefaultLanguage("default");
    seen += GetLanguageText("F->text") + "|";
    FreeLanguages();
    seen += GetThreadLanguage() + "|";
    if (!SetThreadLanguage("free")) return "set language failed";
    seen += GetLanguageText("F->text") + "|";
    if (!LoadLanguageFileFrom(folder, "free", "strings", &error)) return "reload failed";
    FreeLanguages();
    return seen + GetLanguageText("F->text");
  });
  EXPECT_EQ(seen, "translated|default|text|translated");
}

}  // namespace
