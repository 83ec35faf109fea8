// Built-in defaults of the settings that replace constants the programs and their peers must
// share. Each is read from its environment variable; the default here applies when the
// variable is not set. The worker inherits the manager's environment, so both agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Environment variable and default of the fill byte of the container cipher's key: every
// writer and reader of enciphered containers, the forwarding server included, must use the same.
inline constexpr const char *kCipherFillVariable = "BRANNOCK_CIPHER_FILL";
inline constexpr uint8_t kDefaultCipherFill = 0x6b;

// A fill byte written as decimal ("0" to "255") or as hexadecimal with "0x" ("0x00" to "0xff");
// nothing for any other text.
std::optional<uint8_t> ParseCipherFill(const char *text);

// The fill byte in force: the variable's value, else the default. A value that does not parse
// is reported once in the emergency log and the default applies. Read once per process; any thread.
uint8_t GetCipherFill();

// Environment variable and default of the 12-character text that the manager appends to a
// worker's job digest to make the key of the worker's command line; the worker appends the
// same text to the digest it receives. Manager and workers must agree on it.
inline constexpr const char *kWorkerKeyVariable = "BRANNOCK_WORKER_KEY";
inline constexpr const char *kDefaultWorkerKey = "k4Rm-Wz8!pQe";
inline constexpr size_t kWorkerKeyLength = 12;

// True for a text of exactly kWorkerKeyLength printable ASCII characters (blank to "~").
bool IsWorkerKeyText(const char *text);

// The worker key in force: the variable's value, else the default. A value that is not a
// worker key text is reported once in the emergency log and the default applies. Read once per
// process; any thread.
const std::string &GetWorkerKey();
