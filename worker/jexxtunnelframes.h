// The data of a tunnel connection under the negotiated settings: algorithm words 1 and 4 carry
// it in frames (a 22-byte head, then the payload: the original bytes or their mode-1 LZW
// container under the 32 key bytes); any other word carries the bytes as they are.
//
// The encoder turns one chunk into one frame. The decoder takes the received stream in pieces
// of any size: a head or payload cut by a read boundary is completed by the next pieces, and
// bytes after a frame start the next one. Every length a peer states is bounded before anything
// is allocated for it, buffers grow only with the bytes that arrived, and what they hold counts
// against the worker's budget of frames in progress (jexxframebudget.h). Payloads leave in pieces,
// as fast as their receiver takes them: what a container declares is never expanded whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/jexxlzw.h"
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

// A payload is handed on in pieces of at most this size: a frame whose container expands to
// kTunnelMaxPayloadBytes is expanded a piece at a time, never held whole.
inline constexpr size_t kTunnelPayloadPieceBytes = 64 * 1024;

// Why the decoder stopped.
enum class JexXFrameResult {
  kOk,
  kHeld,         // the sink had no room: what is left waits for Resume (not a failure)
  kBadHead,      // a head with wrong magics, a length below 1 or a wrong check
  kTooLong,      // a frame or decoded payload above kTunnelMaxPayloadBytes
  kUndecodable,  // a container that does not expand, or whose codes go on past its recorded length
  kRefused,      // the payload sink refused a payload (its send failed) or decoding was cancelled
  kOverBudget,   // the frame in progress would pass the worker's budget
};

// Where a decoder hands the payloads, on the decoder's thread.
class CJexXPayloadSink {
 public:
  // True while the sink takes another piece now. False makes the decoder hold what it has not
  // handed on yet (its calls answer kHeld) until Resume.
  virtual bool HasRoom() = 0;
  // Takes the next piece of a payload, at most kTunnelPayloadPieceBytes, in order; the bytes are
  // valid only during the call. False refuses it: the stream stops.
  virtual bool Take(const char *bytes, size_t count) = 0;

 protected:
  ~CJexXPayloadSink() = default;
};

// Decodes one direction of one tunnel: the payloads the peer sent, in order. One thread at a time.
//
// Memory: the frame in progress (bounded, and charged to the budget), and while a payload is
// handed on, the piece being expanded and the container's expansion state; while it holds, what
// the bytes it was given had left (at most one call's bytes and the rest of a plain payload in
// them). Never the expansion of a frame as a whole.
class CJexXTunnelFrameDecoder {
 public:
  // Decodes under the settings (copied): the algorithm word and key of the tunnel's handshake.
  // The buffer of a frame in progress takes what it grows by from the budget (not owned; null:
  // no budget) and gives it back when the frame was handed on, at EndStream and at the latest on
  // destruction; a frame the budget refuses stops the stream (kOverBudget, logged by the budget).
  explicit CJexXTunnelFrameDecoder(const CJexXMappingSocketUserData &settings, CJexXFrameBudget *budget = nullptr);
  ~CJexXTunnelFrameDecoder();
  CJexXTunnelFrameDecoder(const CJexXTunnelFrameDecoder &) = delete;
  CJexXTunnelFrameDecoder &operator=(const CJexXTunnelFrameDecoder &) = delete;

  // Takes the next received bytes and hands every payload they complete to the sink, piece by
  // piece, while it has room; under a raw word the bytes are the payload. kHeld when the sink
  // had no room: the rest waits for Resume, and bytes fed meanwhile wait behind it. cancel (may
  // be null) non-zero stops an expansion. The first result other than kOk and kHeld stays:
  // nothing more is taken or handed on afterwards. A container that turns out broken part-way
  // through a large expansion stops the stream after the pieces handed on before; one that fits
  // a piece hands on nothing.
  [[nodiscard]] JexXFrameResult Feed(const char *bytes, size_t count, CJexXPayloadSink &sink, CJexXIntLock *cancel);
  // Goes on with what kHeld kept, as Feed would; kOk at once when nothing is held.
  [[nodiscard]] JexXFrameResult Resume(CJexXPayloadSink &sink, CJexXIntLock *cancel);
  // True while bytes wait for Resume.
  bool IsHolding() const { return m_Holding; }

  // True while a frame is partly received: the stream must not end here.
  bool IsInsideFrame() const { return m_HeadFill > 0; }
  // Bytes held for the frame in progress.
  size_t GetBufferedBytes() const { return m_Payload.size(); }
  // The stream ends here: the buffers go, their bytes go back to the budget, and nothing more is
  // taken. Later Feeds give kRefused.
  void EndStream();

 private:
  // Where the payload being handed on lies.
  enum class JexXPayloadSource { kInput, kBuffer, kHeldCopy };

  // Reads frames from the bytes and hands on what they complete, after the payload in progress.
  JexXFrameResult Take(const char *bytes, size_t count, CJexXPayloadSink &sink, CJexXIntLock *cancel);
  // A complete payload is to be handed on: checks a container and begins its expansion.
  JexXFrameResult BeginDelivery(const char *bytes, size_t count, JexXPayloadSource source);
  // Hands on the payload in progress while the sink has room: kOk once it is all out.
  JexXFrameResult Deliver(CJexXPayloadSink &sink, CJexXIntLock *cancel);
  void EndDelivery();
  // The sink is full: keeps what is left of the bytes, and of a plain payload that lies in them.
  JexXFrameResult Hold(const char *bytes, size_t count);
  // The stream stops with the result.
  JexXFrameResult Stop(JexXFrameResult result);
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
  // The payload being handed on: the rest of a plain one, or the expansion of a container.
  bool m_Delivering = false;
  JexXPayloadSource m_Source = JexXPayloadSource::kInput;
  const char *m_PlainAt = nullptr;
  size_t m_PlainLeft = 0;
  std::unique_ptr<CJexXLZW> m_Expansion;
  std::unique_ptr<char[]> m_Piece;
  size_t m_PieceSize = 0;
  // What waits for Resume.
  bool m_Holding = false;
  std::string m_HeldPlain;
  std::string m_Held;
};
