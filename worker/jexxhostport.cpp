#include "worker/jexxhostport.h"

#include <arpa/inet.h>

#include <algorithm>

#include "foundation/jexxstrings.h"

bool IsIPv4Address(const std::string &text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool SplitHostPort(const std::string &text, std::string *host, int32_t *port, int32_t defaultPort,
                   std::string *error) {
  if (error != nullptr) error->clear();
  std::string portText;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    *host = text.substr(1, close - 1);
    if (!rest.empty()) portText = rest.substr(1);
  } else if (std::count(text.begin(), text.end(), ':') > 1) {
    *host = text;
  } else {
    SplitAtFirst(text, ":", *host, portText);
  }
  if (host->empty()) return false;
  *port = portText.empty() ? defaultPort : ParseInt(portText, defaultPort);
  return true;
}

std::string JoinHostPort(const std::string &host, int32_t port) {
  const std::string decimal = IntToText(port);
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + decimal;
  return host + ":" + decimal;
}
