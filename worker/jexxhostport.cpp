/*
 * Checks a text with inet_pton, which accepts only dotted-decimal IPv4.
 */
#include "worker/jexxhostport.h"

#include <arpa/inet.h>

bool IsIPv4Address(const std::string &text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}
