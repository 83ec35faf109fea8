// URL form encoding. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

// Byte by byte: ASCII letters, digits and "-", ".", "_", "~" stay, a space becomes "+",
// every other byte "%" and two upper-case hexadecimal digits. Empty when memory runs out.
std::string UrlEncodeAnsi(std::string_view bytes);

// The text in the system ANSI code page (unrepresentable characters as "?"), encoded by
// UrlEncodeAnsi. Empty when the conversion fails.
std::string UrlEncode(const std::string &text);
