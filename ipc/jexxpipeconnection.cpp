/*
 * Keeps one server-side connection on an adopted descriptor. Non-blocking receives feed the shared
 * message reader, and a queued reply is sent as far as the socket takes it. m_ProgressTicks
 * records the last byte moved in either direction, so MillisUntilStalled can tell when a peer
 * stops reading or leaves a message unfinished. WantsInput is false while a reply or a whole
 * message is pending.
 */
#include "ipc/jexxpipeconnection.h"

#include <algorithm>
#include <utility>

#include "foundation/jexxlocale.h"
#include "foundation/jexxsystem.h"
#include "platform/errortext.h"

CJexXPipeConnection::CJexXPipeConnection(int fd) : m_ProgressTicks(GetTicks()) { m_Socket.Adopt(fd); }

bool CJexXPipeConnection::WantsInput() { return !m_Ended && !HasOutput() && !HasMessage(); }

// Reads until maxBytes are taken or the socket has nothing more, and returns early once a whole or
// over-long message is held. The last read can pass maxBytes by less than one 16384-byte buffer.
CJexXPipeConnection::Input CJexXPipeConnection::Receive(size_t maxBytes, std::string *error) {
  char buffer[kNamedPipeReadBytes];
  for (size_t taken = 0; taken < maxBytes;) {
    size_t moved = 0;
    switch (m_Socket.Receive(buffer, sizeof buffer, &moved, error)) {
      case platform::PipeIoResult::kDone:
        break;
      case platform::PipeIoResult::kAgain:
        return Input::kOpen;
      case platform::PipeIoResult::kEnd:
        // From here on, m_Ended keeps WantsInput false.
        m_Ended = true;
        return Input::kEnded;
      case platform::PipeIoResult::kFailed:
        return Input::kFailed;
    }
    if (!m_Reader.Append(buffer, moved)) return Input::kNoMemory;
    taken += moved;
    m_ProgressTicks = GetTicks();
    switch (m_Reader.Peek()) {
      case CJexXPipeMessageReader::Result::kMessage:
        return Input::kOpen;
      case CJexXPipeMessageReader::Result::kTooLong:
        return Input::kTooLong;
      default:
        break;
    }
  }
  return Input::kOpen;
}

bool CJexXPipeConnection::TakeMessage(CJexXStream *stream) {
  return m_Reader.TakeMessage(stream) == CJexXPipeMessageReader::Result::kMessage;
}

bool CJexXPipeConnection::QueueReply(std::string bytes, std::string *error) {
  m_Output = std::move(bytes);
  m_Sent = 0;
  // The time to take the reply counts from now, not from the request's last byte.
  m_ProgressTicks = GetTicks();
  return Flush(error);
}

// A send that neither finishes nor fails returns true with output still queued, for a later Flush.
bool CJexXPipeConnection::Flush(std::string *error) {
  while (HasOutput()) {
    size_t moved = 0;
    switch (m_Socket.Send(m_Output.data() + m_Sent, m_Output.size() - m_Sent, &moved, error)) {
      case platform::PipeIoResult::kDone:
        m_Sent += moved;
        m_ProgressTicks = GetTicks();
        continue;
      case platform::PipeIoResult::kFailed:
        return false;
      default:
        return true;
    }
  }
  // A large reply's memory goes as soon as it has gone out.
  std::string().swap(m_Output);
  m_Sent = 0;
  return true;
}

bool CJexXPipeConnection::FlushWithin(uint32_t stallMillis, std::string *error) {
  for (;;) {
    if (!Flush(error)) return false;
    if (!HasOutput()) return true;
    // Output is queued here, so left is never -1; 0 means no byte moved within stallMillis.
    const int64_t left = MillisUntilStalled(stallMillis);
    if (left == 0) {
      platform::SetError(error, FormatLanguageText(kNamedPipeNoProgress, stallMillis));
      return false;
    }
    if (m_Socket.Wait(true, -1, static_cast<int>(left), error) == platform::PipeWaitResult::kFailed) return false;
  }
}

// Returns -1 when no reply is queued and no unfinished message is held. Otherwise it returns the
// milliseconds left plus one, so a wait of that length outlasts the limit: with 30000 and 29990
// elapsed, it returns 11.
int64_t CJexXPipeConnection::MillisUntilStalled(uint32_t stallMillis) {
  const bool unfinished = GetHeldBytes() > 0 && !HasMessage();
  if (!HasOutput() && !unfinished) return -1;
  const uint32_t elapsed = GetTicks() - m_ProgressTicks;
  return elapsed > stallMillis ? 0 : static_cast<int64_t>(stallMillis - elapsed) + 1;
}
