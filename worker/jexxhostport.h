// Host-and-port texts and the dotted IPv4 test of the worker.
#pragma once

#include <cstdint>
#include <string>

// True when text is a dotted quad of four decimal numbers 0..255 without leading zeros,
// exactly what the socket layer parses as an IPv4 address (so "010.0.0.1", which other
// parsers read as octal, and " 1.2.3.4" are refused). Any thread.
bool IsIPv4Address(const std::string &text);

// Splits "host:port", "[ipv6]:port", "[ipv6]", "host" or a bare IPv6 literal such as "::1"
// (more than one ":" and no brackets: the whole text is the host).
// The port text is read with ParseInt and `defaultPort`; the default also stands when there is
// no port text. False, with the error text cleared, when the host is empty or a bracket is not
// closed or is followed by something other than ":port". Any thread.
[[nodiscard]] bool SplitHostPort(const std::string &text, std::string *host, int32_t *port, int32_t defaultPort,
                                 std::string *error);

// host, ":", the port in decimal; a host that contains ":" (an IPv6 literal) is put in brackets,
// so that SplitHostPort gives both parts back. Any thread.
std::string JoinHostPort(const std::string &host, int32_t port);
