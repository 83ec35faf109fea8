#include "foundation/jexxbuiltinkeys.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "foundation/jexxemergencylog.h"
#include "foundation/jexxlocale.h"
#include "platform/errortext.h"

namespace {

// The variable as the process found it.
struct CipherFillSetting {
  uint8_t fill = kDefaultCipherFill;
  bool valid = true;     // not set, or set to a byte value
  std::string text;      // the value that did not parse
};

const CipherFillSetting &Setting() {
  static const CipherFillSetting setting = [] {
    CipherFillSetting read;
    const char *text = std::getenv(kCipherFillVariable);
    if (text == nullptr) return read;
    if (const auto value = ParseCipherFill(text)) {
      read.fill = *value;
      return read;
    }
    read.valid = false;
    try {
      read.text = text;
    } catch (const std::exception &) {
      // Only the report of the value goes without it.
    }
    WriteEmergencyLog(std::string(kCipherFillVariable) + " is not a byte value; the built-in fill applies.");
    return read;
  }();
  return setting;
}

// The fill SetCipherFill gave, or -1 for none.
std::atomic<int> g_SetFill{-1};

}  // namespace

std::optional<uint8_t> ParseCipherFill(const char *text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view s(text);
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const size_t start = hex ? 2 : 0;
  if (s.size() == start || s.size() - start > 3) return std::nullopt;
  unsigned value = 0;
  for (size_t i = start; i < s.size(); ++i) {
    const char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + digit;
  }
  if (value > 255) return std::nullopt;
  return static_cast<uint8_t>(value);
}

uint8_t GetCipherFill() {
  const int set = g_SetFill.load(std::memory_order_acquire);
  return set >= 0 ? static_cast<uint8_t>(set) : Setting().fill;
}

bool CheckCipherFillSetting(std::string *error) {
  const CipherFillSetting &setting = Setting();
  if (setting.valid) return true;
  platform::SetError(error, FormatLanguageText("CJexXLZW->%s \"%s\" is not a byte value; the built-in fill applies.",
                                               kCipherFillVariable, setting.text));
  return false;
}

uint8_t SetCipherFill(uint8_t fill) {
  const int previous = g_SetFill.exchange(fill, std::memory_order_acq_rel);
  return previous >= 0 ? static_cast<uint8_t>(previous) : Setting().fill;
}

bool IsPrintableKeyText(const char *text, size_t length) {
  if (text == nullptr) return false;
  size_t count = 0;
  for (; text[count] != '\0'; ++count)
    if (text[count] < ' ' || text[count] > '~') return false;
  return count == length;
}

bool IsWorkerKeyText(const char *text) { return IsPrintableKeyText(text, kWorkerKeyLength); }

namespace {

// A key variable as the process found it.
struct KeySetting {
  std::string key;
  bool valid = true;  // not set, or set to a key text of the right length
};

// The variable's value when it is a key text of length characters, else the default; a value
// that is none is reported, by the variable's name only (the value is a secret).
KeySetting ReadKeySetting(const char *variable, const char *defaultKey, size_t length, const char *report) {
  KeySetting read;
  read.key = defaultKey;
  const char *text = std::getenv(variable);
  if (text == nullptr) return read;
  if (IsPrintableKeyText(text, length)) {
    read.key = text;
    return read;
  }
  read.valid = false;
  WriteEmergencyLog(std::string(variable) + report);
  return read;
}

const KeySetting &WorkerKeySetting() {
  static const KeySetting setting = ReadKeySetting(kWorkerKeyVariable, kDefaultWorkerKey, kWorkerKeyLength,
                                                   " is not 12 printable characters; the built-in key applies.");
  return setting;
}

const KeySetting &LoginKeySetting() {
  static const KeySetting setting = ReadKeySetting(kLoginKeyVariable, kDefaultLoginKey, kLoginKeyLength,
                                                   " is not 16 printable characters; the built-in key applies.");
  return setting;
}

}  // namespace

const std::string &GetWorkerKey() { return WorkerKeySetting().key; }

bool CheckWorkerKeySetting(std::string *error) {
  if (WorkerKeySetting().valid) return true;
  // The value itself is a secret: the report names only the variable.
  platform::SetError(error, FormatLanguageText("CJexXProcess->%s is not 12 printable characters; the built-in key applies.",
                                               kWorkerKeyVariable));
  return false;
}

const std::string &GetLoginKey() { return LoginKeySetting().key; }

bool CheckLoginKeySetting(std::string *error) {
  if (LoginKeySetting().valid) return true;
  platform::SetError(error, FormatLanguageText("Brannock->%s is not 16 printable characters; the built-in key applies.",
                                               kLoginKeyVariable));
  return false;
}

namespace {

std::string ReadSetting(const char *variable, const char *defaultValue) {
  const char *text = std::getenv(variable);
  return text != nullptr && *text != '\0' ? text : defaultValue;
}

}  // namespace

std::string GetDefaultAdminName() { return ReadSetting(kDefaultAdminNameVariable, kDefaultAdminName); }

std::string GetDefaultAdminPassword() { return ReadSetting(kDefaultAdminPasswordVariable, kDefaultAdminPassword); }
