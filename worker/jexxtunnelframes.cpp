/*
 * Turns chunks into tunnel frames, and decodes a received stream back into payloads while charging
 * frame buffers to a shared budget. EncodeTunnelFrame wraps Encode, which writes a head followed
 * by either the original bytes or an LZW container. Feed and Resume run Take, which first finishes
 * the payload being handed on (Deliver), then gathers a head and payload and starts the next
 * delivery with BeginDelivery. A full sink makes Hold keep what is left until Resume; any other
 * failure goes through Stop, and the stored result answers every later call.
 */
#include "worker/jexxtunnelframes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"
#include "worker/jexxframebudget.h"

namespace {

// Where the container header records the expanded length (signed 64-bit, little-endian).
constexpr size_t kContainerLengthOffset = 16;

int64_t RecordedLength(const char *container) {
  uint64_t value = 0;
  // Byte 23 is read first and shifted up, so byte 16 ends lowest: the value is little-endian
  // whatever the host order.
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
  // Word 1 falls back to the original when compression gains nothing: a 7-byte chunk whose
  // container is 40 bytes travels as those 7 bytes with the plain flag.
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
  // Any failure, including running out of memory part-way, leaves *frame empty rather than half
  // written.
  frame->clear();
  return false;
}

CJexXTunnelFrameDecoder::CJexXTunnelFrameDecoder(const CJexXMappingSocketUserData &settings,
                                                 CJexXFrameBudget *budget)
    : m_Budget(budget) {
  m_Settings.CopyFrom(settings);
}

CJexXTunnelFrameDecoder::~CJexXTunnelFrameDecoder() {
  EndDelivery();
  ReleasePayload();
}

// Unlike Stop, this also frees the payload buffer and drops the budget, so nothing is charged or
// given back afterwards; a stream that had already failed keeps its own result.
void CJexXTunnelFrameDecoder::EndStream() {
  EndDelivery();
  ReleasePayload();
  m_Holding = false;
  std::string().swap(m_Held);
  m_Budget = nullptr;
  if (m_Result == JexXFrameResult::kOk) m_Result = JexXFrameResult::kRefused;
}

bool CJexXTunnelFrameDecoder::MakeRoom(size_t more) {
  const size_t wanted = m_Payload.size() + more;
  // m_Charged equals the reserved capacity, so growth within it costs the budget nothing.
  if (wanted <= m_Charged) return true;
  // Doubling keeps the copies few; when the budget has less left, what is left will do, as long
  // as the bytes that arrived fit.
  size_t capacity = std::min(m_Need, std::max(wanted, 2 * m_Charged));
  // Take is given the minimum and maximum it may hand out. With 2000 bytes buffered, 1400 more
  // arriving and 8500 of a 10000 budget held: wanted is 3400, doubling aims at 4000, the budget
  // gives its last 1500, and capacity becomes 3500.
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

// Swapping with an empty vector drops the capacity, which clear() would keep; the whole charge
// goes back, not just the size.
void CJexXTunnelFrameDecoder::ReleasePayload() {
  std::vector<char>().swap(m_Payload);
  if (m_Budget != nullptr) m_Budget->Give(m_Charged);
  m_Charged = 0;
}

// Drops held bytes but keeps the frame buffer and its charge, which go at EndStream or
// destruction.
JexXFrameResult CJexXTunnelFrameDecoder::Stop(JexXFrameResult result) {
  m_Result = result;
  EndDelivery();
  m_Holding = false;
  std::string().swap(m_Held);
  return result;
}

JexXFrameResult CJexXTunnelFrameDecoder::Feed(const char *bytes, size_t count, CJexXPayloadSink &sink,
                                              CJexXIntLock *cancel) {
  if (m_Result != JexXFrameResult::kOk) return m_Result;
  try {
    if (m_Holding) {
      // While holding, new bytes queue behind the held ones, so payload order survives a full
      // sink.
      m_Held.append(bytes, count);
      return JexXFrameResult::kHeld;
    }
    return Take(bytes, count, sink, cancel);
  } catch (const std::bad_alloc &) {
    return Stop(JexXFrameResult::kRefused);
  }
}

JexXFrameResult CJexXTunnelFrameDecoder::Resume(CJexXPayloadSink &sink, CJexXIntLock *cancel) {
  if (m_Result != JexXFrameResult::kOk || !m_Holding) return m_Result;
  m_Holding = false;
  std::string input;
  // Swapped out first because Take may hold again, and Hold assigns m_Held from the very bytes
  // being read.
  input.swap(m_Held);
  try {
    return Take(input.data(), input.size(), sink, cancel);
  } catch (const std::bad_alloc &) {
    return Stop(JexXFrameResult::kRefused);
  }
}

JexXFrameResult CJexXTunnelFrameDecoder::Take(const char *bytes, size_t count, CJexXPayloadSink &sink,
                                              CJexXIntLock *cancel) {
  for (;;) {
    // The payload in progress goes out before any new frame is parsed, keeping payloads in stream
    // order.
    if (m_Delivering) {
      const JexXFrameResult delivered = Deliver(sink, cancel);
      if (delivered == JexXFrameResult::kHeld) return Hold(bytes, count);
      if (delivered != JexXFrameResult::kOk) return Stop(delivered);
    }
    if (count == 0) return JexXFrameResult::kOk;
    JexXFrameResult begun;
    // Under a raw word, each call's bytes are one payload, with no head.
    if (!m_Settings.UsesFrames()) {
      begun = BeginDelivery(bytes, count, JexXPayloadSource::kInput);
      bytes += count;
      count = 0;
    } else {
      if (m_HeadFill < kTunnelFrameHeadBytes) {
        const size_t take = std::min(count, kTunnelFrameHeadBytes - m_HeadFill);
        std::memcpy(m_Head + m_HeadFill, bytes, take);
        m_HeadFill += take;
        bytes += take;
        count -= take;
        // A head split across reads waits here; m_HeadFill keeps its place.
        if (m_HeadFill < kTunnelFrameHeadBytes) return JexXFrameResult::kOk;
        CJexXEncryptSocketDataHead head;
        head.ReadHead(m_Head);
        if (!head.IsValid()) return Stop(JexXFrameResult::kBadHead);
        // Bounded before MakeRoom ever reserves, so a stated length alone cannot force a large
        // allocation.
        if (head.m_Length > kTunnelMaxPayloadBytes) return Stop(JexXFrameResult::kTooLong);
        m_Plain = head.IsPlain();
        m_Need = head.m_Length;
      }
      // This path is taken only when nothing is buffered yet; a payload split across reads must be
      // finished from m_Payload.
      if (m_Payload.empty() && count >= m_Need) {
        // A payload that the bytes hold whole is handed on from them.
        begun = BeginDelivery(bytes, m_Need, JexXPayloadSource::kInput);
        bytes += m_Need;
        count -= m_Need;
      } else {
        const size_t take = std::min(count, m_Need - m_Payload.size());
        if (!MakeRoom(take)) return Stop(JexXFrameResult::kOverBudget);
        m_Payload.insert(m_Payload.end(), bytes, bytes + take);
        bytes += take;
        count -= take;
        if (m_Payload.size() < m_Need) return JexXFrameResult::kOk;
        // kBuffer tells EndDelivery to release m_Payload and its charge once the payload is handed
        // on.
        begun = BeginDelivery(m_Payload.data(), m_Payload.size(), JexXPayloadSource::kBuffer);
      }
      // The frame arrived whole: handing it on is no longer the peer's part.
      m_HeadFill = 0;
    }
    if (begun != JexXFrameResult::kOk) return Stop(begun);
  }
}

JexXFrameResult CJexXTunnelFrameDecoder::BeginDelivery(const char *bytes, size_t count, JexXPayloadSource source) {
  m_Delivering = true;
  m_Source = source;
  if (m_Plain || !m_Settings.UsesFrames()) {
    m_PlainAt = bytes;
    m_PlainLeft = count;
    return JexXFrameResult::kOk;
  }
  // The recorded length at offset 16 is read only once the header is known to be present.
  if (count < kLzwHeaderBytes) return JexXFrameResult::kUndecodable;
  const int64_t recorded = RecordedLength(bytes);
  if (recorded < 0) return JexXFrameResult::kUndecodable;
  if (recorded > static_cast<int64_t>(kTunnelMaxPayloadBytes)) return JexXFrameResult::kTooLong;
  m_Expansion = std::make_unique<CJexXLZW>();
  m_Expansion->SetPassword(m_Settings.m_Key, kTunnelKeyBytes);
  if (m_Expansion->BeginExpand(reinterpret_cast<const uint8_t *>(bytes), count) != kLzwOk)
    return JexXFrameResult::kUndecodable;
  // The piece needs no more room than the whole expansion.
  m_PieceSize = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(recorded), kTunnelPayloadPieceBytes));
  m_Piece.reset(new char[m_PieceSize]);
  return JexXFrameResult::kOk;
}

JexXFrameResult CJexXTunnelFrameDecoder::Deliver(CJexXPayloadSink &sink, CJexXIntLock *cancel) {
  for (;;) {
    if (m_Expansion == nullptr && m_PlainLeft == 0) {
      EndDelivery();
      return JexXFrameResult::kOk;
    }
    // Room is checked before every piece, so a full sink stops delivery between pieces, never
    // inside one.
    if (!sink.HasRoom()) return JexXFrameResult::kHeld;
    if (m_Expansion == nullptr) {
      const size_t piece = std::min(m_PlainLeft, kTunnelPayloadPieceBytes);
      if (!sink.Take(m_PlainAt, piece)) return JexXFrameResult::kRefused;
      m_PlainAt += piece;
      m_PlainLeft -= piece;
      continue;
    }
    size_t count = 0;
    const int result = m_Expansion->ExpandNext(reinterpret_cast<uint8_t *>(m_Piece.get()), m_PieceSize, &count, cancel);
    // A non-zero cancel turns an expansion failure into kRefused; otherwise the result is
    // kUndecodable.
    if (result != kLzwOk)
      return cancel != nullptr && cancel->GetValue() != 0 ? JexXFrameResult::kRefused : JexXFrameResult::kUndecodable;
    // The verdict comes with the last piece: a container whose codes go on past its length is
    // refused before that piece leaves.
    const bool finished = m_Expansion->IsExpandFinished();
    if (finished && m_Expansion->HasExcessCodes()) return JexXFrameResult::kUndecodable;
    if (count > 0 && !sink.Take(m_Piece.get(), count)) return JexXFrameResult::kRefused;
    // Reset so that the next pass finds nothing left and ends the delivery.
    if (finished) m_Expansion.reset();
  }
}

void CJexXTunnelFrameDecoder::EndDelivery() {
  if (!m_Delivering) return;
  m_Delivering = false;
  m_PlainAt = nullptr;
  m_PlainLeft = 0;
  m_Expansion.reset();
  m_Piece.reset();
  std::string().swap(m_HeldPlain);
  // A kInput payload points into the caller's bytes and a kHeldCopy one into m_HeldPlain, so only
  // kBuffer owns a charged buffer.
  if (m_Source == JexXPayloadSource::kBuffer) ReleasePayload();
}

JexXFrameResult CJexXTunnelFrameDecoder::Hold(const char *bytes, size_t count) {
  // The bytes given are valid only during the call: what the sink has not taken is copied.
  if (m_Source == JexXPayloadSource::kInput && m_Expansion == nullptr) {
    m_HeldPlain.assign(m_PlainAt, m_PlainLeft);
    m_PlainAt = m_HeldPlain.data();
    m_Source = JexXPayloadSource::kHeldCopy;
  }
  // The unparsed rest of this call's bytes, taken up again after the payload in progress.
  m_Held.assign(bytes, count);
  m_Holding = true;
  return JexXFrameResult::kHeld;
}
