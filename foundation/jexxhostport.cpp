/*
 * Splits address texts into host and port and joins them back. IPv6 literals are bracketed, so
 * that a colon inside the host is never taken for the port separator.
 */
#include "foundation/jexxhostport.h"

#include <algorithm>

#include "foundation/jexxstrings.h"

bool SplitHostPortText(std::string_view text, std::string *host, std::string *portText) {
  portText->clear();
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = text.substr(close + 1);
    // After "]" there may be nothing or ":port" only; "[::1]x" fails here.
    if (!rest.empty() && rest.front() != ':') return false;
    *host = std::string(text.substr(1, close - 1));
    if (!rest.empty()) *portText = std::string(rest.substr(1));
  } else if (std::count(text.begin(), text.end(), ':') > 1) {
    *host = std::string(text);
  } else {
    // Here the text has at most one colon, so it splits the host from the port; "example:80" gives
    // "example" and "80".
    SplitAtFirst(text, ":", *host, *portText);
  }
  return !host->empty();
}

bool SplitHostPort(const std::string &text, std::string *host, int32_t *port, int32_t defaultPort,
                   std::string *error) {
  if (error != nullptr) error->clear();
  std::string portText;
  if (!SplitHostPortText(text, host, &portText)) return false;
  *port = portText.empty() ? defaultPort : ParseInt(portText, defaultPort);
  return true;
}

std::string BracketHost(const std::string &host) {
  // "::1" becomes "[::1]", which JoinHostPort then turns into "[::1]:80".
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string JoinHostPort(const std::string &host, int32_t port) { return BracketHost(host) + ":" + IntToText(port); }
