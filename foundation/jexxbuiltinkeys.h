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
// nothing for any other text. The one parse of the setting, for the programs and the tests.
std::optional<uint8_t> ParseCipherFill(const char *text);

// The fill byte in force: the one SetCipherFill gave, else the variable's value (read once per
// process), else the default. A value that does not parse counts as not set and is reported
// in the emergency log when it is first read. Any thread.
uint8_t GetCipherFill();

// Whether the variable, read as GetCipherFill reads it, gave the fill: false when it holds a
// text that is no byte value, with the reason in error. The programs call it at start and
// write the reason to their log. Any thread.
[[nodiscard]] bool CheckCipherFillSetting(std::string *error);

// Makes fill the fill byte in force for the whole process and returns the one it replaces.
// Tests run the codecs under a second fill with it; the programs never call it. Any thread,
// but enciphering that runs meanwhile may take either fill.
uint8_t SetCipherFill(uint8_t fill);

// Environment variable and default of the 12-character text that the manager appends to a
// worker's job digest to make the key of the worker's command line; the worker appends the
// same text to the digest it receives. Manager and workers must agree on it.
inline constexpr const char *kWorkerKeyVariable = "BRANNOCK_WORKER_KEY";
inline constexpr const char *kDefaultWorkerKey = "k4Rm-Wz8!pQe";
inline constexpr size_t kWorkerKeyLength = 12;

// True for a text of exactly kWorkerKeyLength printable ASCII characters (blank to "~").
bool IsWorkerKeyText(const char *text);

// The worker key in force: the variable's value (read once per process), else the default. A
// value that is not a worker key text counts as not set and is reported in the emergency log
// when it is first read. Any thread.
const std::string &GetWorkerKey();

// Whether the variable, read as GetWorkerKey reads it, gave the key: false when it holds a text
// that is no worker key, with the reason in error. The programs call it at start and write the
// reason to their log. Any thread.
[[nodiscard]] bool CheckWorkerKeySetting(std::string *error);

// Environment variables and defaults of the default administrator that an application
// database creates in a new database: its user name, and its initial password in clear text
// (the account gets the password digest of it, the value a login presents). An empty or
// unset variable gives the default. Read at every call, so that a test may set them.
inline constexpr const char *kDefaultAdminNameVariable = "BRANNOCK_ADMIN_NAME";
inline constexpr const char *kDefaultAdminName = "admin";
inline constexpr const char *kDefaultAdminPasswordVariable = "BRANNOCK_ADMIN_PASSWORD";
inline constexpr const char *kDefaultAdminPassword = "";

std::string GetDefaultAdminName();
std::string GetDefaultAdminPassword();
