// The data of a tunnel connection under the negotiated settings: algorithm words 1 and 4 carry
// it in frames (a 22-byte head, then the payload: the original bytes or their mode-1 LZW
// container under the 32 key bytes); any other word carries the bytes as they are.
//
// The encoder turns one chunk into one frame. The decoder takes the received stream in pieces
// of any size: a head or payload cut by a read boundary is completed by the next pieces, and
// bytes after a frame start the next one. Every length a peer states is bounded before anything
// is allocated for it, buffers grow only with the bytes that arrived, and what they hold counts
// against the worker's budget of frames in progress (jexxframebudget.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "worker/jexxtunnelrecords.h"

class CJexXFrameBudget;
class CJexXIntLock;

// The largest frame payload, and the largest decoded payload, that a peer may send.
inline constexpr uint32_t kTunnelMaxPayloadBytes = 64 * 1024 * 1024;

// Replaces *frame with what travels on the tunnel for the chunk: under words 1 and 4 one frame
// (word 1 sends the original bytes, plain flag 1, when the container is not smaller; word 4
// always the container), under any other word the bytes as they are. An empty chunk gives
// nothing. cancel (may be null) non-zero stops the encoding. False, *frame empty, when the
// chunk exceeds kTunnelMaxPayloadBytes, the encoding is cancelled or memory runs out. Any thread.
[[nodiscard]] bool EncodeTunnelFrame(const CJexXMappingSocketUserData &settings, const char *bytes, size_t count,
                                     CJexXIntLock *cancel, std::string *frame);

// Why the decoder stopped.
enum class JexXFrameResult {
  kOk,
  kBadHead,      // a head with wrong magics, a length below 1 or a wrong check
  kTooLong,      // a frame or decoded payload above kTunnelMaxPayloadBytes
  kUndecodable,  // a container that does not expand, or whose codes go on past its recorded length
  kRefused,      // the payload sink refused a payload (its send failed) or decoding was cancelled
  kOverBudget,   // the frame in progress would pass the worker's budget
};

// Decodes one direction of one tunnel: the payloads the peer sent, in order. One thread at a time.
class CJexXTunnelFrameDecoder {
 public:
  // Takes each payload in order; the bytes are valid only during the call. False refuses it.
  using PayloadSink = bool (*)(void *context, const char *bytes, size_t count);

  // Decodes under the settings (copied): the algorithm word and key of the tunnel's handshake.
  // The buffer of a frame in progress takes what it grows by from the budget (not owned; null:
  // no budget) and gives it back when the frame completes, at EndStream and at the latest on
  // destruction; a frame the budget refuses stops the stream (kOverBudget, logged by the budget).
  explicit CJexXTunnelFrameDecoder(const CJexXMappingSocketUserData &settings, CJexXFrameBudget *budget = nullptr);
  ~CJexXTunnelFrameDecoder();
  CJexXTunnelFrameDecoder(const CJexXTunnelFrameDecoder &) = delete;
  CJexXTunnelFrameDecoder &operator=(const CJexXTunnelFrameDecoder &) = delete;

  // Takes the next received bytes and hands every payload they complete to the sink. Under a
  // raw word the bytes are the payload. cancel (may be null) non-zero stops a decoding. The
  // first result other than kOk stays: nothing more is taken or handed on afterwards.
  [[nodiscard]] JexXFrameResult Feed(const char *bytes, size_t count, PayloadSink sink, void *context,
                                     CJexXIntLock *cancel);

  // True while a frame is partly received: the stream must not end here.
  bool IsInsideFrame() const { return m_HeadFill > 0; }
  // Bytes held for the frame in progress.
  size_t GetBufferedBytes() const { return m_Payload.size(); }
  // The stream ends here: the buffer goes, its bytes go back to the budget, and nothing more is
  // taken. Later Feeds give kRefused.
  void EndStream();

 private:
  // Hands a complete payload on, expanding it first when it is encoded.
  JexXFrameResult Deliver(const char *bytes, size_t count, PayloadSink sink, void *context, CJexXIntLock *cancel);
  // Makes room for `more` bytes of the payload in progress; false when the budget refuses.
  bool MakeRoom(size_t more);
  // Frees the payload buffer and gives its bytes back.
  void ReleasePayload();

  CJexXMappingSocketUserData m_Settings;
  uint8_t m_Head[kTunnelFrameHeadBytes] = {};
  size_t m_HeadFill = 0;  // head bytes received; kTunnelFrameHeadBytes while the payload arrives
  bool m_Plain = false;
  size_t m_Need = 0;        // the payload length of the frame in progress
  std::vector<char> m_Payload;  // its bytes so far, when they came in more than one piece
  CJexXFrameBudget *m_Budget;
  size_t m_Charged = 0;     // what m_Payload took from the budget: its capacity
  JexXFrameResult m_Result = JexXFrameResult::kOk;
};
