// One client connection of a pipe server, served without blocking by the server's one thread
// beside all its other connections: bytes are read as they come and cut into messages, and a
// reply waits in memory until the socket has taken it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/jexxstream.h"
#include "ipc/jexxnamedpipe.h"
#include "platform/unixpipe.h"

class CJexXPipeConnection {
 public:
  enum class Input {
    kOpen,      // the connection goes on
    kEnded,     // the client ended its stream; what it sent before may still be answered
    kFailed,    // a read failed (the client is gone)
    kTooLong,   // the next message passes kNamedPipeMaxMessageBytes
    kNoMemory,  // received bytes could not be stored
  };

  // Takes over the connected socket's descriptor.
  explicit CJexXPipeConnection(int fd);
  CJexXPipeConnection(const CJexXPipeConnection &) = delete;
  CJexXPipeConnection &operator=(const CJexXPipeConnection &) = delete;

  int GetFd() const { return m_Socket.GetFd(); }
  // True while reading more serves a purpose: the client has not ended its stream, no reply
  // waits and no whole message is held. So a client that sends requests without reading the
  // replies holds one message at a time.
  bool WantsInput();
  bool HasOutput() const { return m_Sent < m_Output.size(); }
  // True when a whole message waits to be taken.
  bool HasMessage() { return m_Reader.Peek() == CJexXPipeMessageReader::Result::kMessage; }
  bool HasEnded() const { return m_Ended; }
  // The bytes held of messages not yet taken.
  size_t GetHeldBytes() const { return m_Reader.GetHeldBytes(); }

  // Reads what the socket holds, at most maxBytes (rounded up to one read), until a read
  // would block or a whole message is held. *error receives the reason of kFailed.
  Input Receive(size_t maxBytes, std::string *error);
  // Takes the next whole message into stream (false when none is whole, or no memory).
  bool TakeMessage(CJexXStream *stream);
  // Makes the bytes the reply to write (a reply must not wait already), then writes what the
  // socket takes at once. False with the system's reason when the write fails.
  [[nodiscard]] bool QueueReply(std::string bytes, std::string *error);
  // Writes what the socket takes of the waiting reply without blocking. False with the
  // system's reason when the write fails.
  [[nodiscard]] bool Flush(std::string *error);
  // Writes the waiting reply, waiting for the socket as long as it takes bytes at least every
  // stallMillis. False with the system's reason, or with "CJexXNamedPipe->No progress on the
  // named pipe within %u ms.".
  [[nodiscard]] bool FlushWithin(uint32_t stallMillis, std::string *error);

  // The milliseconds left (at least 0) before the connection counts as stalled: an unfinished
  // message that got no byte, or a reply of which the client took no byte, for stallMillis; -1
  // when it is idle between messages or a whole message waits to be answered.
  int64_t MillisUntilStalled(uint32_t stallMillis);

 private:
  platform::PipeSocket m_Socket;
  CJexXPipeMessageReader m_Reader;
  std::string m_Output;
  size_t m_Sent = 0;
  bool m_Ended = false;
  uint32_t m_ProgressTicks;  // the last byte moved either way
};
