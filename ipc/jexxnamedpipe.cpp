/*
 * Implements the message reader and the pipe handle declared in the header. Received bytes go into
 * CJexXPipeMessageReader, which searches each byte for the zero end mark once and hands out the
 * message before it. CJexXNamedPipe reads from its socket only when the reader holds no whole
 * message, and its waits are bounded by the deadline that BeginExchangeLimit sets, through
 * RemainingWait. Open must succeed before any read or write, and Close empties the reader. The
 * static helpers probe a pipe path without a connected object.
 */
#include "ipc/jexxnamedpipe.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxsystem.h"
#include "foundation/jexxtimeout.h"
#include "platform/thread.h"
#include "platform/errortext.h"

namespace {

constexpr const char *kNullPointer = "Null pointer assigned.";
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kServerShutdown = "CJexXNamedPipe->Named pipe server is shutdown.";
constexpr const char *kWaitTimeout = "CJexXNamedPipe->Waiting for named pipe tiemout.";
constexpr const char *kUntrustedServer =
    "CJexXNamedPipe->The named pipe %s is served by user %u, neither the service's user %u nor root.";

// Once this much of the buffer lies before the next message, it is dropped.
constexpr size_t kCompactBytes = 65536;

}  // namespace

CJexXPipeMessageReader::CJexXPipeMessageReader(uint32_t maxMessageBytes) : m_MaxMessageBytes(maxMessageBytes) {}

bool CJexXPipeMessageReader::Append(const void *bytes, size_t count) {
  try {
    m_Bytes.append(static_cast<const char *>(bytes), count);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// The search resumes at m_Scanned, so bytes searched by an earlier call are not searched again;
// once found, m_End stays until TakeMessage moves past it. The limit excludes the zero byte: with
// a limit of 4, "abcd\0" is a message and "abcde\0" is too long, while "abc" then "de" with no
// zero byte (5 held) is already too long.
CJexXPipeMessageReader::Result CJexXPipeMessageReader::Peek() {
  if (m_End == std::string::npos) {
    const size_t from = std::max(m_Start, m_Scanned);
    const void *zero = from < m_Bytes.size() ? std::memchr(m_Bytes.data() + from, 0, m_Bytes.size() - from) : nullptr;
    if (zero == nullptr) {
      m_Scanned = m_Bytes.size();
      return m_Bytes.size() - m_Start > m_MaxMessageBytes ? Result::kTooLong : Result::kIncomplete;
    }
    m_End = static_cast<size_t>(static_cast<const char *>(zero) - m_Bytes.data());
  }
  return m_End - m_Start > m_MaxMessageBytes ? Result::kTooLong : Result::kMessage;
}

// On kNoMemory nothing moves, so the message stays held for another try. The cast to uint32_t
// loses nothing because Peek returned kMessage, so length is at most m_MaxMessageBytes.
CJexXPipeMessageReader::Result CJexXPipeMessageReader::TakeMessage(CJexXStream *stream) {
  const Result found = Peek();
  if (found != Result::kMessage) return found;
  const size_t length = m_End - m_Start;
  stream->Clear();
  if (length > 0 && stream->Write(m_Bytes.data() + m_Start, static_cast<uint32_t>(length)) != length)
    return Result::kNoMemory;
  (void)stream->Seek(0, 0);  // origin 0 is always valid
  // Steps over the zero byte, so the next search starts right after it.
  m_Start = m_End + 1;
  m_Scanned = m_Start;
  m_End = std::string::npos;
  if (m_Start == m_Bytes.size()) {
    Clear();
  } else if (m_Start >= kCompactBytes) {
    m_Bytes.erase(0, m_Start);
    m_Scanned -= m_Start;
    m_Start = 0;
    // What a large message left behind need not stay allocated for the few bytes after it.
    if (m_Bytes.capacity() > kCompactBytes && m_Bytes.capacity() / 2 > m_Bytes.size()) {
      // For example, a capacity of 1 MiB left holding 100 bytes is shrunk; a capacity of 100 KiB
      // holding 60 KiB is not, being under twice the size.
      try {
        m_Bytes.shrink_to_fit();
      } catch (const std::bad_alloc &) {
        // The larger buffer stays; nothing is lost.
      }
    }
  }
  return Result::kMessage;
}

void CJexXPipeMessageReader::Clear() {
  // Swapping with an empty string gives back the capacity, which clear() alone would keep.
  std::string().swap(m_Bytes);
  m_Start = 0;
  m_Scanned = 0;
  m_End = std::string::npos;
}

CJexXNamedPipe::~CJexXNamedPipe() {
  // The base's own close; a derived class has run its own already.
  (void)CJexXNamedPipe::Shutdown();  // the descriptor is gone whatever close reports
}

bool CJexXNamedPipe::IsStopped() { return false; }

// Forgetting the reader's bytes keeps a half-read message of this connection out of the next one.
bool CJexXNamedPipe::Close() {
  m_Reader.Clear();
  return m_Socket.Close();
}

void CJexXNamedPipe::Cancel() {}

// Every failure after Connect closes again, so no connection stays open to a server that failed
// the check. The name is stored only once all checks pass.
bool CJexXNamedPipe::Open(const std::string &fullName, std::string *error) {
  (void)Close();  // a failed close still releases the old connection
  std::string path;
  uint32_t serviceUid = 0;
  if (!platform::FindPipePath(fullName, &path, &serviceUid, error)) return false;
  if (!m_Socket.Connect(path, error)) return false;
  // Nothing is sent before the server is known to run as the service's user or root: another
  // user could have taken the name.
  platform::PipeAccess service;
  service.ownerUid = serviceUid;
  uint32_t serverUid = 0;
  bool trusted = false;
  if (!platform::IsPeerAllowed(m_Socket.GetFd(), service, &serverUid, &trusted, error)) {
    (void)Close();
    return false;
  }
  if (!trusted) {
    platform::SetError(error, FormatLanguageText(kUntrustedServer, fullName, serverUid, serviceUid));
    (void)Close();
    return false;
  }
  SetName(fullName);
  return true;
}

bool CJexXNamedPipe::Shutdown() { return CJexXNamedPipe::Close(); }

void CJexXNamedPipe::BeginExchangeLimit(uint32_t milliseconds) {
  m_ExchangeMillis = milliseconds;
  m_ExchangeStart = GetTicks();
}

// The difference of uint32_t ticks stays right across a wrap of the counter. The extra millisecond
// lets a wait run just past the deadline, so the next check fails instead of looping with a zero
// wait: with a limit of 1000 and 400 elapsed, the wait is 601 ms.
bool CJexXNamedPipe::RemainingWait(int *waitMillis, std::string *error) {
  *waitMillis = -1;
  if (m_ExchangeMillis == 0) return true;
  const uint32_t elapsed = GetTicks() - m_ExchangeStart;
  if (elapsed > m_ExchangeMillis) {
    platform::SetError(error, FormatLanguageText(kNamedPipeNoProgress, m_ExchangeMillis));
    return false;
  }
  *waitMillis = static_cast<int>(std::min<uint32_t>(m_ExchangeMillis - elapsed + 1, INT32_MAX));
  return true;
}

// A message already held is returned before the socket is touched, since one receive may bring
// several. Woken or timed-out waits and empty receives loop back, so the stop flag and the
// exchange limit are checked again before the next wait.
CJexXNamedPipe::ReadOutcome CJexXNamedPipe::ReadMessageOutcome(CJexXStream *stream, std::string *error) {
  if (!m_Socket.IsOpen()) {
    platform::SetError(error, GetLanguageText(kNullPointer));
    return ReadOutcome::kFailed;
  }
  char buffer[kNamedPipeReadBytes];
  for (;;) {
    switch (m_Reader.TakeMessage(stream)) {
      case CJexXPipeMessageReader::Result::kMessage:
        return ReadOutcome::kMessage;
      case CJexXPipeMessageReader::Result::kTooLong:
        platform::SetError(error, FormatLanguageText(kNamedPipeMessageTooLong, kNamedPipeMaxMessageBytes));
        return ReadOutcome::kOverLimit;
      case CJexXPipeMessageReader::Result::kNoMemory:
        platform::SetError(error, GetLanguageText(kMemoryNotEnough));
        return ReadOutcome::kFailed;
      case CJexXPipeMessageReader::Result::kIncomplete:
        break;
    }
    if (IsStopped()) return ReadOutcome::kStopped;
    int wait = -1;
    if (!RemainingWait(&wait, error)) return ReadOutcome::kOverLimit;
    switch (m_Socket.Wait(false, -1, wait, error)) {
      case platform::PipeWaitResult::kFailed:
        return ReadOutcome::kFailed;
      case platform::PipeWaitResult::kWoken:
      case platform::PipeWaitResult::kTimeout:
        continue;
      case platform::PipeWaitResult::kReady:
        break;
    }
    size_t moved = 0;
    switch (m_Socket.Receive(buffer, sizeof buffer, &moved, error)) {
      case platform::PipeIoResult::kDone:
        if (!m_Reader.Append(buffer, moved)) {
          platform::SetError(error, GetLanguageText(kMemoryNotEnough));
          return ReadOutcome::kFailed;
        }
        break;
      case platform::PipeIoResult::kAgain:
        break;
      // The peer closed: kEnded carries no error text, even when an unfinished message is held.
      case platform::PipeIoResult::kEnd:
        return ReadOutcome::kEnded;
      case platform::PipeIoResult::kFailed:
        return ReadOutcome::kFailed;
    }
  }
}

bool CJexXNamedPipe::ReadMessage(CJexXStream *stream, std::string *error) {
  return ReadMessageOutcome(stream, error) == ReadOutcome::kMessage;
}

// A length of 0 on an open socket returns true without sending. A send that neither moves bytes
// nor fails leads to a wait for writability; a timed-out wait loops back to RemainingWait, which
// reports a passed limit.
bool CJexXNamedPipe::WriteAll(const void *bytes, size_t length, std::string *error) {
  if (!m_Socket.IsOpen()) {
    platform::SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  const auto *next = static_cast<const char *>(bytes);
  size_t left = length;
  while (left > 0) {
    if (IsStopped()) {
      platform::SetError(error, GetLanguageText(kServerShutdown));
      return false;
    }
    size_t moved = 0;
    switch (m_Socket.Send(next, left, &moved, error)) {
      case platform::PipeIoResult::kDone:
        next += moved;
        left -= moved;
        continue;
      case platform::PipeIoResult::kFailed:
        return false;
      default:
        break;
    }
    int wait = -1;
    if (!RemainingWait(&wait, error)) return false;
    if (m_Socket.Wait(true, -1, wait, error) == platform::PipeWaitResult::kFailed) return false;
  }
  return true;
}

// The path is probed before the deadline is checked, so even a totalMillis of 0 probes once. A
// totalMillis of 10 gives 1 ms pauses; 11 gives 10 ms pauses.
bool CJexXNamedPipe::WaitForNamedPipe(const std::string &fullName, uint32_t totalMillis, std::string *error) {
  std::string path;
  if (!platform::FindPipePath(fullName, &path, error)) return false;
  const uint32_t pause = totalMillis > kNamedPipeProbeMillis ? kNamedPipeProbeMillis : kNamedPipeShortProbeMillis;
  CJexXTimeout timeout;
  for (;;) {
    if (platform::IsPipeAnswering(path)) return true;
    if (timeout.IsExpired(totalMillis)) {
      platform::SetError(error, GetLanguageText(kWaitTimeout));
      return false;
    }
    platform::SleepMillis(pause);
  }
}

// A malformed name returns without waiting and reports nothing, as no error text is asked for.
void CJexXNamedPipe::WaitUntilGone(const std::string &fullName, uint32_t limitMillis) {
  std::string path;
  if (platform::FindPipePath(fullName, &path, nullptr)) WaitUntilPathGone(path, limitMillis);
}

void CJexXNamedPipe::WaitUntilPathGone(const std::string &path, uint32_t limitMillis) {
  // A probe answers at once either way, so a name that is gone costs no wait at all.
  CJexXTimeout timeout;
  while (!timeout.IsExpired(limitMillis) && platform::IsPipeAnswering(path)) platform::SleepMillis(kNamedPipeSleepMillis);
  (void)platform::RemoveStalePipe(path);  // a server that still answers keeps its socket
}

std::string CJexXNamedPipe::GetName() { return m_Name.Get().c_str(); }

void CJexXNamedPipe::SetName(const std::string &fullName) {
  // A name that cannot be stored for want of memory stays empty; the next open then fails.
  (void)m_Name.Set(fullName.c_str());
}
