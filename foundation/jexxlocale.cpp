#include "foundation/jexxlocale.h"

#include <exception>
#include <memory>
#include <utility>

#include "foundation/jexxfilelib.h"
#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxmap.h"
#include "foundation/jexxstringlist.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxmainthread.h"
#include "platform/errortext.h"

// The strings of one language: key the whole English literal (case-sensitive), value its
// translation; and the language code as it was given when the item was made.
class CJexXLocaleItem : public CJexXKeyValueContainer {
 public:
  explicit CJexXLocaleItem(const std::string &code) : m_Code(code) {}
  const std::string &GetCode() const { return m_Code; }

 private:
  const std::string m_Code;
};

namespace {

constexpr const char *kArrow = "->";

// The language tables. Made on first use and never destroyed, so that library threads may
// translate until the process ends; FreeLanguages empties them.
// itemsLock is taken before threadLock when both are held.
struct LocaleState {
  CJexXLock itemsLock;
  // By lower-cased code.
  CJexXNameIgnoreCaseObjectMap<CJexXLocaleItem *> items GUARDED_BY(itemsLock);
  CJexXLock threadLock;
  // Thread id to language code.
  CJexXIdObjectMap<std::string *> threadLanguages GUARDED_BY(threadLock);
  CJexXSyncWideString defaultLanguage;
  CJexXIntLock released;
};

LocaleState &State() {
  static LocaleState *state = new LocaleState;
  return *state;
}

// The translation of the literal in the language: the stored text, else the text after the
// first "->".
std::string Translate(const LocaleState &state, const std::string &code, const std::string &literal)
    REQUIRES(state.itemsLock) {
  const auto &items = state.items;
  const auto item = items.find(code);
  if (item != items.end()) {
    const CJexXVariant *translation = item->second->Find(literal.c_str());
    if (translation != nullptr) return translation->GetText();
  }
  const size_t arrow = literal.find(kArrow);
  return arrow == std::string::npos ? literal : literal.substr(arrow + 2);
}

std::string FormatFileLibMessage(const char *format, const std::string &argument) {
  return FormatLanguageText(format, argument);
}

// Loads the file into the item in quoted mode, adding to what it holds. The item is one of
// the tables', so the caller holds State().itemsLock.
bool LoadInto(CJexXLocaleItem &item, const std::string &path) {
  if (item.LoadFromFile(true, path, true)) return true;
  std::string target;
  return ResolveShortcut(path + GetShortcutExt(), target) && item.LoadFromFile(true, target, true);
}

}  // namespace

std::string GetLanguageFolder() { return GetAppRelativeFolder(kLanguageFolderName, true); }

bool InitLanguage(std::string *error) { return InitLanguageIn(GetLanguageFolder(), error); }

bool InitLanguageIn(const std::string &folder, std::string *error) {
  (void)CreateFolders(folder);  // a failure shows when the settings cannot be read
  const std::string settings = folder + kLanguageSettingsFile;
  const std::string defaults = folder + kDefaultLanguageSettingsFile;
  // A failed copy shows when the settings cannot be read.
  if (!IsFileExisting(settings) && IsFileExisting(defaults)) (void)CopyFileTo(defaults, settings, false);
  CJexXIniFile ini(true);
  if (!ini.Open(settings, false, error)) return false;
  const std::string code = ini.ReadString(kLanguageSettingsSection, kLanguageSettingsKey, kFallbackLanguage);
  SetDefaultLanguage(code);
  (void)SetThreadLanguage(code);  // out of memory: the thread takes the default, the same code
  return LoadLanguageFileFrom(folder, kTranslatedLanguage, std::string(kLibraryLanguageFilePrefix) + kTranslatedLanguage,
                              error);
}

bool LoadLanguageFile(const std::string &code, const std::string &fileName, std::string *error) {
  return LoadLanguageFileFrom(GetLanguageFolder(), code, fileName, error);
}

bool LoadLanguageFileFrom(const std::string &folder, const std::string &code, const std::string &fileName,
                          std::string *error) {
  // From now on the file library's messages can have translations.
  SetFileLibMessageFormatter(FormatFileLibMessage);
  const std::string path = folder + fileName;
  bool loaded = false;
  if (!code.empty()) {
    LocaleState &state = State();
    CJexXLockGuard guard(state.itemsLock);
    try {
      auto item = state.items.find(code);
      if (item == state.items.end()) {
        std::string key = code;
        LowerCaseWStr(key.data());
        auto made = std::make_unique<CJexXLocaleItem>(code);
        item = state.items.emplace(std::move(key), made.get()).first;
        made.release();
      }
      loaded = LoadInto(*item->second, path);
    } catch (const std::exception &) {
      loaded = false;
    }
  }
  if (!loaded) platform::SetError(error, FormatLanguageText("CJexXLocale->Load language file %s failed.", path));
  return loaded;
}

void SetDefaultLanguage(const std::string &code) {
  (void)State().defaultLanguage.Set(code.c_str());  // out of memory: no default, the English texts show
}

bool SetThreadLanguage(const std::string &code) {
  LocaleState &state = State();
  CJexXLockGuard guard(state.threadLock);
  try {
    auto copy = std::make_unique<std::string>(code);
    std::string *&slot = state.threadLanguages[GetCallingThreadId()];
    delete slot;
    slot = copy.release();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

std::string GetThreadLanguage() {
  LocaleState &state = State();
  try {
    {
      CJexXLockGuard guard(state.threadLock);
      const auto entry = state.threadLanguages.find(GetCallingThreadId());
      if (entry != state.threadLanguages.end()) return *entry->second;
    }
    return state.defaultLanguage.Get().c_str();
  } catch (const std::exception &) {
    return std::string();
  }
}

void FreeLanguages() {
  LocaleState &state = State();
  if (state.released.GetValue() != 0) return;
  {
    CJexXLockGuard guard(state.itemsLock);
    for (auto &item : state.items) delete item.second;
    state.items.clear();
  }
  {
    CJexXLockGuard guard(state.threadLock);
    for (auto &entry : state.threadLanguages) delete entry.second;
    state.threadLanguages.clear();
  }
  state.released.SetValue(1);
}

std::string GetLanguageText(const char *literal) {
  if (literal == nullptr) return std::string();
  return GetLanguageString(literal);
}

std::string GetLanguageString(const std::string &literal) {
  LocaleState &state = State();
  CJexXLockGuard guard(state.itemsLock);
  try {
    return Translate(state, GetThreadLanguage(), literal);
  } catch (const std::exception &) {
    return std::string();
  }
}

std::string CJexXFormatArg::Render(char form) const {
  switch (m_Kind) {
    case Kind::kText:
      return m_Text;
    case Kind::kSigned:
      if (form == 'u' && m_Signed < 0) return std::to_string(static_cast<uint32_t>(m_Signed));
      return std::to_string(m_Signed);
    case Kind::kUnsigned:
      return std::to_string(m_Unsigned);
    case Kind::kFloat: {
      std::string text;
      FormatDouble(m_Float, text);
      return text;
    }
  }
  return std::string();
}

namespace {

// The placeholders of the translated format filled from the arguments.
std::string FillPlaceholders(const std::string &translated, std::span<const CJexXFormatArg> args) {
  std::string out;
  out.reserve(translated.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < translated.size(); ++i) {
    if (translated[i] != '%') {
      out += translated[i];
      continue;
    }
    // The forms in the order they are tried; the first that matches at this "%" wins.
    static constexpr struct {
      const char *text;
      char form;
    } kForms[] = {{"%s", 's'}, {"%d", 'd'}, {"%u", 'u'}, {"%ld", 'l'}, {"%f", 'f'}, {"%lf", 'f'}, {"%%", '%'}};
    const std::string_view rest = std::string_view(translated).substr(i);
    bool matched = false;
    for (const auto &form : kForms) {
      if (!rest.starts_with(form.text)) continue;
      const size_t length = std::char_traits<char>::length(form.text);
      if (form.form == '%')
        out += '%';
      else if (next < args.size())
        out += args[next++].Render(form.form);
      else
        out.append(rest.substr(0, length));
      i += length - 1;
      matched = true;
      break;
    }
    if (!matched) out += '%';
  }
  return out;
}

}  // namespace

std::string FormatLanguageTextArgs(const char *format, std::span<const CJexXFormatArg> args) {
  const std::string language = GetThreadLanguage();
  LocaleState &state = State();
  CJexXLockGuard guard(state.itemsLock);
  try {
    return FillPlaceholders(format != nullptr ? Translate(state, language, format) : std::string(), args);
  } catch (const std::exception &) {
    return std::string();
  }
}
