// Message translation, the language files and the message formatter.
//
// Every message of the system is one English literal "ClassName->English text". Before it is
// logged, shown or handed back it passes through GetLanguageText, whose key is the whole
// literal; without a translation the text after the first "->" is used.
//
// The language tables are process-wide: one item of strings per language code (codes match
// without ASCII case), filled from string files in the "lang" folder, and a language per
// thread with a default for threads that set none. Every function here may be called from
// any thread; the tables are guarded by two locks, the items lock always taken before the
// thread-map lock. Nothing throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// The language folder, "lang" two levels above the program's folder.
inline constexpr const char *kLanguageFolderName = "lang";
// The language settings: section "Default", key "lang", in "lang.cfg", which is made from
// "lang.default.cfg" when missing.
inline constexpr const char *kLanguageSettingsFile = "lang.cfg";
inline constexpr const char *kDefaultLanguageSettingsFile = "lang.default.cfg";
inline constexpr const char *kLanguageSettingsSection = "Default";
inline constexpr const char *kLanguageSettingsKey = "lang";
// The language when the settings name none.
inline constexpr const char *kFallbackLanguage = "enu";
// The one language whose strings are loaded, and the library's string file "jexx_lang." + code.
inline constexpr const char *kTranslatedLanguage = "chs";
inline constexpr const char *kLibraryLanguageFilePrefix = "jexx_lang.";

// "<program folder>/../../lang/". The folders are not created.
std::string GetLanguageFolder();

// Start-up, once, from the main thread: creates the language folder when missing, copies
// "lang.default.cfg" to "lang.cfg" when only the former exists, reads the default language
// from "lang.cfg" ("enu" when it names none) and makes it the default and the calling
// thread's language, then loads the library's strings (LoadLanguageFile of "chs" and
// "jexx_lang.chs"). False with the reason in error when "lang.cfg" cannot be read (nothing
// else is then set) or the strings cannot be loaded.
[[nodiscard]] bool InitLanguage(std::string *error);
// The same with the language folder given (a path ending in a delimiter).
[[nodiscard]] bool InitLanguageIn(const std::string &folder, std::string *error);

// Adds the strings of the file (a name in the language folder) to the language's item,
// made when the language has none yet: a key met again takes the newer translation. The
// file is in the key-value format of jexxkeyvalue.h, read in quoted mode. False, with the
// translated "CJexXLocale->Load language file %s failed." in error, when the code is empty
// or the file cannot be read.
[[nodiscard]] bool LoadLanguageFile(const std::string &code, const std::string &fileName, std::string *error);
// The same with the language folder given (a path ending in a delimiter).
[[nodiscard]] bool LoadLanguageFileFrom(const std::string &folder, const std::string &code, const std::string &fileName,
                          std::string *error);

// The language of threads that set none.
void SetDefaultLanguage(const std::string &code);
// The calling thread's language; false when memory runs out.
[[nodiscard]] bool SetThreadLanguage(const std::string &code);
// The calling thread's language, else the default.
std::string GetThreadLanguage();

// Frees every language's strings and every thread's language, once; later calls do
// nothing. Translation still works afterwards and falls back to the English text. The
// skeleton's clean-up calls it after Main.
void FreeLanguages();

// The translation of a literal in the calling thread's language: the stored translation
// when the language has one for the whole literal (even an empty one), else the text after
// the first "->", or the whole literal when it has none ("" for a null pointer).
std::string GetLanguageText(const char *literal);
// The same for a literal held in a string.
std::string GetLanguageString(const std::string &literal);

// One value for a placeholder of FormatLanguageText: a text or a number, copied on
// construction so the caller's value may go away afterwards.
class CJexXFormatArg {
 public:
  CJexXFormatArg(const std::string &text) : m_Kind(Kind::kText), m_Text(text) {}
  CJexXFormatArg(const char *text) : m_Kind(Kind::kText), m_Text(text != nullptr ? text : "") {}
  CJexXFormatArg(int32_t value) : m_Kind(Kind::kSigned), m_Signed(value) {}
  CJexXFormatArg(int64_t value) : m_Kind(Kind::kSigned), m_Signed(value) {}
  CJexXFormatArg(uint32_t value) : m_Kind(Kind::kUnsigned), m_Unsigned(value) {}
  CJexXFormatArg(uint64_t value) : m_Kind(Kind::kUnsigned), m_Unsigned(value) {}
  CJexXFormatArg(double value) : m_Kind(Kind::kFloat), m_Float(value) {}

  // The value as the placeholder `form` ('s', 'd', 'u', 'l' for "%ld", 'f' for "%f" and
  // "%lf") inserts it: integers in decimal, floats in the general form of FormatDouble
  // (jexxstrings.h, "." always). A value of another type than the form expects is inserted
  // as its own text; only "%u" turns a negative integer into its unsigned 32-bit reading.
  std::string Render(char form) const;

 private:
  enum class Kind { kText, kSigned, kUnsigned, kFloat };
  Kind m_Kind;
  std::string m_Text;
  int64_t m_Signed = 0;
  uint64_t m_Unsigned = 0;
  double m_Float = 0;
};

// Translates `format` (GetLanguageText), then fills the placeholders of the translation left
// to right: "%s", "%d", "%u", "%ld", "%f", "%lf" each take the next argument, "%%" gives
// "%". Any other "%" stays in the text. A placeholder for which no argument is left stays
// as it is; arguments beyond the placeholders are ignored. So a translation whose
// placeholders do not match the English text's (a damaged language file) gives a wrong
// text, never a crash. Any thread.
std::string FormatLanguageTextArgs(const char *format, std::span<const CJexXFormatArg> args);

template <typename... Args>
std::string FormatLanguageText(const char *format, const Args &...args) {
  const std::initializer_list<CJexXFormatArg> list{CJexXFormatArg(args)...};
  return FormatLanguageTextArgs(format, std::span<const CJexXFormatArg>(list.begin(), list.size()));
}
