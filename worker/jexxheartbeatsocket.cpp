#include "worker/jexxheartbeatsocket.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/jexxlocale.h"
#include "foundation/jexxsystem.h"
#include "platform/errortext.h"

namespace {

// Milliseconds until `limit` has passed since `start`, at least 1: the loop calls OnIdle when the
// delay is 0, and the limit counts as passed only when more than `limit` went by.
uint32_t MillisUntil(uint32_t start, uint32_t limit) {
  const uint32_t elapsed = GetTicks() - start;
  return elapsed > limit ? 0 : limit - elapsed + 1;
}

// A receiver that does not read holds the relay back; the idle time-out, a stop or a failure
// ends the pair.
bool SendWhole(CJexXSocket *socket, const char *bytes, size_t count) {
  return socket->Send(bytes, static_cast<int32_t>(count), nullptr, kNoSendLimit) == static_cast<int32_t>(count);
}

// Hands the server's payloads to the connection to the local service, a piece while it has room.
class CJexXMappingSink final : public CJexXPayloadSink {
 public:
  explicit CJexXMappingSink(CJexXSocket *mapping) : m_Mapping(mapping) {}
  bool HasRoom() override { return m_Mapping->HasRoom(); }
  bool Take(const char *bytes, size_t count) override { return SendWhole(m_Mapping, bytes, count); }

 private:
  CJexXSocket *const m_Mapping;
};

bool Passed(JexXFrameResult result) { return result == JexXFrameResult::kOk || result == JexXFrameResult::kHeld; }

}  // namespace

bool CJexXClientSocketWithHeartbeat::Handshake(uint32_t answerMillis, std::string *error) {
  CJexXMappingSocketShakehandData record;
  record.Reset();
  record.m_AlgorithmWord = kAlgorithmRaw;
  if (!record.SendHello(*this)) {
    platform::SetError(error, GetLanguageText("CJexXClientSocketWithHeartbeat->The hello could not be sent."));
    return false;
  }
  uint8_t answer[kTunnelShakehandBytes];
  const int32_t received = ReceiveExact(answer, static_cast<int32_t>(sizeof answer), nullptr, answerMillis);
  if (received != static_cast<int32_t>(sizeof answer)) {
    platform::SetError(error, FormatLanguageText("CJexXClientSocketWithHeartbeat->%d of the %d bytes of the answer to "
                                                 "the hello came within %u ms.",
                                                 received < 0 ? 0 : received,
                                                 static_cast<int32_t>(kTunnelShakehandBytes), answerMillis));
    return false;
  }
  record.ReadRecord(answer);
  if (!record.IsValidType(kShakehandHello)) {
    platform::SetError(error,
                       GetLanguageText("CJexXClientSocketWithHeartbeat->The answer to the hello is no valid hello record."));
    return false;
  }
  m_Settings.CopyFrom(record);
  return true;
}

JexXTunnelRecords CJexXClientSocketWithHeartbeat::TakeRecords(const char **bytes, int32_t *count) {
  JexXTunnelRecords result = JexXTunnelRecords::kMore;
  while (*count > 0) {
    const size_t take = std::min(kTunnelShakehandBytes - m_RecordFill, static_cast<size_t>(*count));
    std::memcpy(m_Record + m_RecordFill, *bytes, take);
    m_RecordFill += take;
    *bytes += take;
    *count -= static_cast<int32_t>(take);
    if (m_RecordFill < kTunnelShakehandBytes) break;
    m_RecordFill = 0;
    CJexXMappingSocketShakehandData record;
    record.ReadRecord(m_Record);
    if (!record.IsValid()) {
      m_Fault = GetLanguageText("CJexXClientSocketWithHeartbeat->A record from the forwarding server fails its test.");
      return JexXTunnelRecords::kBroken;
    }
    if (record.m_Type == kShakehandPair) return JexXTunnelRecords::kPair;
    if (record.m_Type != kShakehandHeartbeat) {
      m_Fault = FormatLanguageText("CJexXClientSocketWithHeartbeat->The forwarding server sent a record of type %d "
                                   "to a waiting tunnel.",
                                   static_cast<int32_t>(record.m_Type));
      return JexXTunnelRecords::kBroken;
    }
    // The answer; records after it in the same read are read on.
    m_AwaitingAnswer = false;
    result = JexXTunnelRecords::kAnswered;
  }
  return result;
}

bool CJexXClientSocketWithHeartbeat::BeginRelay() {
  SetHeartbeatMillis(0);
  m_AwaitingAnswer = false;
  m_Decoder.reset(new (std::nothrow) CJexXTunnelFrameDecoder(m_Settings, m_FrameBudget));
  return m_Decoder != nullptr;
}

void CJexXClientSocketWithHeartbeat::EndRelay() {
  if (m_Decoder != nullptr) m_Decoder->EndStream();
}

uint32_t CJexXClientSocketWithHeartbeat::GetIdleCallDelay() {
  if (m_Decoder != nullptr)
    return m_Decoder->IsInsideFrame() ? MillisUntil(m_ArrivalTick, m_FrameGapMillis) : kNoIdleCall;
  if (m_AwaitingAnswer) return MillisUntil(m_HeartbeatTick, m_AnswerMillis);
  const uint32_t interval = GetHeartbeatMillis();
  return interval == 0 ? kNoIdleCall : MillisUntil(GetStartTick(), interval);
}

bool CJexXClientSocketWithHeartbeat::OnIdle() {
  if (m_Decoder != nullptr) return !m_Decoder->IsInsideFrame() || !IsTicksElapsed(m_ArrivalTick, m_FrameGapMillis);
  if (m_AwaitingAnswer) {
    if (!IsTicksElapsed(m_HeartbeatTick, m_AnswerMillis)) return true;
    m_Fault = FormatLanguageText("CJexXClientSocketWithHeartbeat->No answer to a heartbeat came within %u ms.",
                                 m_AnswerMillis);
    return false;
  }
  const uint32_t interval = GetHeartbeatMillis();
  if (interval == 0 || !IsExpired(interval)) return true;
  CJexXMappingSocketShakehandData record;
  record.Reset();
  record.m_AlgorithmWord = kAlgorithmRaw;
  if (!record.SendHeartbeat(*this)) {
    m_Fault = GetLanguageText("CJexXClientSocketWithHeartbeat->A heartbeat could not be sent.");
    return false;
  }
  // The answer is read as the tunnel's data (TakeRecords), so that a pair record that the server
  // sent meanwhile pairs the tunnel instead of failing the heartbeat.
  m_AwaitingAnswer = true;
  m_HeartbeatTick = GetTicks();
  return true;
}

bool CJexXClientSocketWithHeartbeat::HasHeldInput() { return m_Decoder != nullptr && m_Decoder->IsHolding(); }

void CJexXClientSocketWithHeartbeat::ResumeHeldInput() {
  CJexXSocket *mapping = GetPartnerBusy();
  if (mapping == nullptr) {
    SetStopFlag(1);
    return;
  }
  CJexXMappingSink sink(mapping);
  if (Passed(m_Decoder->Resume(sink, mapping->GetStopCell()))) {
    // The server's bytes moved on: the tunnel is not idle, and a frame they begin is timed from now.
    Restart();
    m_ArrivalTick = GetTicks();
  } else {
    mapping->SetStopFlag(1);
    SetStopFlag(1);
  }
  mapping->ReleaseBusy();
}

bool CJexXClientSocketWithHeartbeat::OnEndOfStream() {
  if (m_Decoder != nullptr) return !m_Decoder->IsInsideFrame();
  m_Fault = GetLanguageText("CJexXClientSocketWithHeartbeat->The forwarding server closed a waiting tunnel.");
  return m_RecordFill == 0;
}

bool RelayData(CJexXClientSocketWithHeartbeat *tunnel, int direction, CJexXSocket *mapping, const char *bytes,
               int32_t count) {
  if (count <= 0) return true;
  const CJexXMappingSocketUserData &settings = tunnel->GetSettings();
  if (direction == kRelayToMapping) {
    if (tunnel->m_Decoder == nullptr) return false;
    bool passed;
    if (!settings.UsesFrames()) {
      passed = SendWhole(mapping, bytes, static_cast<size_t>(count));
    } else {
      CJexXMappingSink sink(mapping);
      passed = Passed(tunnel->m_Decoder->Feed(bytes, static_cast<size_t>(count), sink, mapping->GetStopCell()));
    }
    // The gap of a frame is the server's silence: it counts from when its bytes were handed on,
    // so that the time a long expansion took here is not taken for the server's.
    tunnel->m_ArrivalTick = GetTicks();
    return passed;
  }
  if (!settings.UsesFrames()) return SendWhole(tunnel, bytes, static_cast<size_t>(count));
  std::string frame;
  return EncodeTunnelFrame(settings, bytes, static_cast<size_t>(count), tunnel->GetStopCell(), &frame) &&
         SendWhole(tunnel, frame.data(), frame.size());
}
