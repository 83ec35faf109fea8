// Host-and-port texts: the one reader of "host:port", "[ipv6]:port" and their kin that every
// address text goes through (the worker's destinations, the web-service client's URLs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Splits "host:port", "[ipv6]:port", "[ipv6]", "host" or a bare IPv6 literal such as "::1"
// (more than one ":" and no brackets: the whole text is the host) into the host, without
// brackets, and the port text as written ("" when there is none; not checked). False when the
// host is empty, or a bracket is not closed or is followed by something other than ":port";
// host and port text then hold no meaning. Any thread.
[[nodiscard]] bool SplitHostPortText(std::string_view text, std::string *host, std::string *portText);

// Splits as SplitHostPortText does; the port text is read with ParseInt and `defaultPort`, and
// the default also stands when there is no port text. False, with the error text cleared, when
// SplitHostPortText fails. Any thread.
[[nodiscard]] bool SplitHostPort(const std::string &text, std::string *host, int32_t *port, int32_t defaultPort,
                                 std::string *error);

// The host as a URL or a host-and-port text carries it: a host that contains ":" (an IPv6
// literal) in brackets, any other as it is. Any thread.
std::string BracketHost(const std::string &host);

// BracketHost(host), ":", the port in decimal, so that SplitHostPort gives both parts back.
// Any thread.
std::string JoinHostPort(const std::string &host, int32_t port);
