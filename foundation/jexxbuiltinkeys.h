// Built-in defaults of the settings that replace constants the programs and their peers must
// share. Each is read from its environment variable; the default here applies when the
// variable is not set. The worker inherits the manager's environment, so both agree.
#pragma once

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
