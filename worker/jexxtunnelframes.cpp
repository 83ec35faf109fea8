#include "worker/jexxtunnelframes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/jexxlock.h"
#include "foundation/jexxlzw.h"
#include "foundation/jexxstream.h"
#include "worker/jexxframebudget.h"

namespace {

// Where the container header records the expanded length (signed 64-bit, little-endian).
constexpr size_t kContainerLengthOffset = 16;

int64_t RecordedLength(const char *container) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(container[kContainerLengthOffset + i]);
  return static_cast<int64_t>(value);
}

bool Encode(const CJexXMappingSocketUserData &settings, const char *bytes, size_t count, CJexXIntLock *cancel,
            std::string *frame) {
  if (!settings.UsesFrames()) {
    frame->assign(bytes, count);
    return true;
  }
  if (count > kTunnelMaxPayloadBytes) return false;
  CJexXStream source;
  CJexXStream encoded;
  if (source.Write(bytes, static_cast<uint32_t>(count)) != count) return false;
  CJexXLZW lzw;
  lzw.SetPassword(settings.m_Key, kTunnelKeyBytes);
  if (lzw.Compress(&source, &encoded, kLzwModeDes, cancel) != kLzwOk) return false;
  const bool plain = settings.m_AlgorithmWord == kAlgorithmEncodeWhenSmaller && encoded.GetSize() >= count;
  const char *payload = plain ? bytes : reinterpret_cast<const char *>(encoded.GetBuffer());
  const size_t length = plain ? count : encoded.GetSize();
  const CJexXEncryptSocketDataHead head =
      CJexXEncryptSocketDataHead::Make(plain, static_cast<uint32_t>(length), CJexXEncryptSocketDataHead::NextRandom());
  frame->resize(kTunnelFrameHeadBytes + length);
  head.WriteHead(reinterpret_cast<uint8_t *>(frame->data()));
  std::memcpy(frame->data() + kTunnelFrameHeadBytes, payload, length);
  return true;
}

}  // namespace

bool EncodeTunnelFrame(const CJexXMappingSocketUserData &settings, const char *bytes, size_t count,
                       CJexXIntLock *cancel, std::string *frame) {
  frame->clear();
  if (count == 0) return true;
  try {
    if (Encode(settings, bytes, count, cancel, frame)) return true;
  } catch (const std::bad_alloc &) {
  }
  frame->clear();
  return false;
}

CJexXTunnelFrameDecoder::CJexXTunnelFrameDecoder(const CJexXMappingSocketUserData &settings,
                                                 CJexXFrameBudget *budget)
    : m_Budget(budget) {
  m_Settings.CopyFrom(settings);
}

CJexXTunnelFrameDecoder::~CJexXTunnelFrameDecoder() { ReleasePayload(); }

void CJexXTunnelFrameDecoder::EndStream() {
  ReleasePayload();
  m_Budget = nullptr;
  if (m_Result == JexXFrameResult::kOk) m_Result = JexXFrameResult::kRefused;
}

bool CJexXTunnelFrameDecoder::MakeRoom(size_t more) {
  const size_t wanted = m_Payload.size() + more;
  if (wanted <= m_Charged) return true;
  // Doubling keeps the copies few; when the budget has less left, what is left will do, as long
  // as the bytes that arrived fit.
  size_t capacity = std::min(m_Need, std::max(wanted, 2 * m_Charged));
  if (m_Budget != nullptr) {
    const size_t taken = m_Budget->Take(wanted - m_Charged, capacity - m_Charged);
    if (taken == 0) {
      m_Budget->LogReset();
      return false;
    }
    capacity = m_Charged + taken;
  }
  m_Charged = capacity;
  m_Payload.reserve(capacity);
  return true;
}

void CJexXTunnelFrameDecoder::ReleasePayload() {
  std::vector<char>().swap(m_Payload);
  if (m_Budget != nullptr) m_Budget->Give(m_Charged);
  m_Charged = 0;
}

JexXFrameResult CJexXTunnelFrameDecoder::Feed(const char *bytes, size_t count, PayloadSink sink, void *context,
                                              CJexXIntLock *cancel) {
  if (m_Result != JexXFrameResult::kOk || count == 0) return m_Result;
  if (!m_Settings.UsesFrames()) {
    if (!sink(context, bytes, count)) m_Result = JexXFrameResult::kRefused;
    return m_Result;
  }
  try {
    while (count > 0 && m_Result == JexXFrameResult::kOk) {
      if (m_HeadFill < kTunnelFrameHeadBytes) {
        const size_t take = std::min(count, kTunnelFrameHeadBytes - m_HeadFill);
        std::memcpy(m_Head + m_HeadFill, bytes, take);
        m_HeadFill += take;
        bytes += take;
        count -= take;
        if (m_HeadFill < kTunnelFrameHeadBytes) break;
        CJexXEncryptSocketDataHead head;
        head.ReadHead(m_Head);
        if (!head.IsValid()) {
          m_Result = JexXFrameResult::kBadHead;
          break;
        }
        if (head.m_Length > kTunnelMaxPayloadBytes) {
          m_Result = JexXFrameResult::kTooLong;
          break;
        }
        m_Plain = head.IsPlain();
        m_Need = head.m_Length;
      }
      // A payload that the piece holds whole is handed on from the piece itself.
      if (m_Payload.empty() && count >= m_Need) {
        m_Result = Deliver(bytes, m_Need, sink, context, cancel);
        bytes += m_Need;
        count -= m_Need;
      } else {
        const size_t take = std::min(count, m_Need - m_Payload.size());
        if (!MakeRoom(take)) {
          m_Result = JexXFrameResult::kOverBudget;
          break;
        }
        m_Payload.insert(m_Payload.end(), bytes, bytes + take);
        bytes += take;
        count -= take;
        if (m_Payload.size() < m_Need) break;
        m_Result = Deliver(m_Payload.data(), m_Payload.size(), sink, context, cancel);
        ReleasePayload();
      }
      m_HeadFill = 0;
    }
  } catch (const std::bad_alloc &) {
    m_Result = JexXFrameResult::kRefused;
  }
  return m_Result;
}

JexXFrameResult CJexXTunnelFrameDecoder::Deliver(const char *bytes, size_t count, PayloadSink sink, void *context,
                                                 CJexXIntLock *cancel) {
  if (m_Plain) return sink(context, bytes, count) ? JexXFrameResult::kOk : JexXFrameResult::kRefused;
  if (count < kLzwHeaderBytes) return JexXFrameResult::kUndecodable;
  const int64_t recorded = RecordedLength(bytes);
  if (recorded < 0) return JexXFrameResult::kUndecodable;
  if (recorded > static_cast<int64_t>(kTunnelMaxPayloadBytes)) return JexXFrameResult::kTooLong;
  CJexXStream source;
  CJexXStream decoded;
  if (source.Write(bytes, static_cast<uint32_t>(count)) != count) return JexXFrameResult::kRefused;
  CJexXLZW lzw;
  lzw.SetPassword(m_Settings.m_Key, kTunnelKeyBytes);
  const int result = lzw.Decompress(&source, &decoded, cancel);
  if (result == kLzwFailed && cancel != nullptr && cancel->GetValue() != 0) return JexXFrameResult::kRefused;
  if (result != kLzwOk || lzw.HasExcessCodes()) return JexXFrameResult::kUndecodable;
  if (decoded.GetSize() == 0) return JexXFrameResult::kOk;
  return sink(context, reinterpret_cast<const char *>(decoded.GetBuffer()), decoded.GetSize())
             ? JexXFrameResult::kOk
             : JexXFrameResult::kRefused;
}
