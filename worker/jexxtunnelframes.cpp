#include "worker/jexxtunnelframes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/jexxlock.h"
#include "foundation/jexxlzw.h"
#include "foundation/jexxstream.h"

namespace {

// A payload buffer that grew beyond this is released after its frame, so that one large
// frame does not keep its memory for the tunnel's whole life.
constexpr size_t kKeptPayloadCapacity = 1024 * 1024;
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

CJexXTunnelFrameDecoder::CJexXTunnelFrameDecoder(const CJexXMappingSocketUserData &settings) {
  m_Settings.CopyFrom(settings);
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
        m_Payload.append(bytes, take);
        bytes += take;
        count -= take;
        if (m_Payload.size() < m_Need) break;
        m_Result = Deliver(m_Payload.data(), m_Payload.size(), sink, context, cancel);
        if (m_Payload.capacity() > kKeptPayloadCapacity) std::string().swap(m_Payload);
        m_Payload.clear();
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
