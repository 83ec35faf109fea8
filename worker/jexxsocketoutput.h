// What a socket needs from the loop that serves it: a way to hand over outgoing bytes.
#pragma once

#include <cstdint>

#include "foundation/jexxlock.h"

class CJexXConnectionLoop;

// The output of a served socket. The serving loop is the only writer of the socket's
// descriptor; every send goes through here and leaves in the order the sends were made.
// Owned jointly (shared_ptr) by the loop and whoever is inside a send, so a send that races with
// the end of the connection never touches freed memory.
class CJexXSocketOutput {
 public:
  virtual ~CJexXSocketOutput() = default;

  // Takes the bytes for sending, as CJexXSocket::Send describes. Any thread.
  virtual int32_t Send(const char *bytes, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) = 0;
  // The serving loop when the calling thread runs it, else nullptr.
  virtual CJexXConnectionLoop *GetLoopOnThisThread() = 0;
  // True while a relay may hand the socket more (see CJexXSocket::HasRoom). Any thread.
  virtual bool HasRoom() const = 0;
};
