// The dotted IPv4 test of the worker; the host-and-port texts it reads and writes are
// foundation/jexxhostport.h's (SplitHostPort, JoinHostPort).
#pragma once

#include <string>

#include "foundation/jexxhostport.h"

// True when text is a dotted quad of four decimal numbers 0..255 without leading zeros,
// exactly what the socket layer parses as an IPv4 address (so "010.0.0.1", which other
// parsers read as octal, and " 1.2.3.4" are refused). Any thread.
bool IsIPv4Address(const std::string &text);
