/*
 * Provides process-wide settings read from the environment: the cipher fill byte and the worker
 * key, each parsed once on first use into a function-local static. A value that does not parse is
 * written to the emergency log and the default applies; the matching Check function later reports
 * it through its error argument. SetCipherFill stores an override in an atomic, and GetCipherFill
 * consults that first. The default administrator name and password are instead read again at every
 * call.
 */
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
  // The static is initialized once, and that initialization is safe under concurrent first calls.
  // Later changes to the variable are not seen.
  static const CipherFillSetting setting = [] {
    CipherFillSetting read;
    const char *text = std::getenv(kCipherFillVariable);
    if (text == nullptr) return read;
    if (const auto value = ParseCipherFill(text)) {
      read.fill = *value;
      return read;
    }
    read.valid = false;
    // Copying can throw on allocation. Catching it keeps the exception out of the static's
    // initialization, leaving the text empty in the later report.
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
  // A prefix counts only when digits follow it: "0x" alone is read as decimal and fails on the
  // 'x'.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const size_t start = hex ? 2 : 0;
  // At most three digits, so the value stays at or under 999 (or 0xfff) before the range check.
  // "256" fails, while "0xff" and "007" give 255 and 7.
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
  // -1 means no override. The acquire pairs with the exchange in SetCipherFill.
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
  // Returns the fill that was in force before the call: an earlier override if there was one, else
  // the setting.
  return previous >= 0 ? static_cast<uint8_t>(previous) : Setting().fill;
}

bool IsWorkerKeyText(const char *text) {
  if (text == nullptr) return false;
  size_t length = 0;
  // Any byte outside blank to '~' rejects the text, non-ASCII bytes included, whether char is
  // signed or not.
  for (; text[length] != '\0'; ++length)
    if (text[length] < ' ' || text[length] > '~') return false;
  return length == kWorkerKeyLength;
}

namespace {

// The worker key variable as the process found it.
struct WorkerKeySetting {
  std::string key = kDefaultWorkerKey;
  bool valid = true;  // not set, or set to a worker key text
};

const WorkerKeySetting &KeySetting() {
  static const WorkerKeySetting setting = [] {
    WorkerKeySetting read;
    const char *text = std::getenv(kWorkerKeyVariable);
    if (text == nullptr) return read;
    if (IsWorkerKeyText(text)) {
      read.key = text;
      return read;
    }
    read.valid = false;
    WriteEmergencyLog(std::string(kWorkerKeyVariable) + " is not 12 printable characters; the built-in key applies.");
    return read;
  }();
  return setting;
}

}  // namespace

const std::string &GetWorkerKey() { return KeySetting().key; }

bool CheckWorkerKeySetting(std::string *error) {
  if (KeySetting().valid) return true;
  // The value itself is a secret: the report names only the variable.
  platform::SetError(error, FormatLanguageText("CJexXProcess->%s is not 12 printable characters; the built-in key applies.",
                                               kWorkerKeyVariable));
  return false;
}

namespace {

std::string ReadSetting(const char *variable, const char *defaultValue) {
  const char *text = std::getenv(variable);
  // An empty variable counts as unset.
  return text != nullptr && *text != '\0' ? text : defaultValue;
}

}  // namespace

// Nothing is cached, so setting the variable changes the next call's result.
std::string GetDefaultAdminName() { return ReadSetting(kDefaultAdminNameVariable, kDefaultAdminName); }

std::string GetDefaultAdminPassword() { return ReadSetting(kDefaultAdminPasswordVariable, kDefaultAdminPassword); }
