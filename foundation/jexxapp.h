// The application skeleton and the application information texts.
#pragma once

#include <string>

#include "foundation/jexxlock.h"

// A text that threads share, behind its own lock. Any thread.
class CJexXAppText {
 public:
  std::string Get();
  void Set(const std::string &text);

 private:
  CJexXLock m_Lock;
  std::string m_Text;  // guarded by m_Lock
};

// The product name and version that the log header prints; empty until the program's
// Main sets them, before it opens its log.
extern CJexXAppText AppProductName;
extern CJexXAppText AppVersion;
