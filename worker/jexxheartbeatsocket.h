// A tunnel connection to a forwarding server, and the relay of its data to and from the local
// service.
//
// A tunnel lives in two phases. Waiting: it handshook (Handshake), its thread reads the server's
// 60-byte records (heartbeat answers, the pair record), completing a record split across reads,
// and it sends a heartbeat after a silence of the heartbeat interval; a missing answer ends it.
// Paired: the pair record arrived; from then on its bytes are frames (or raw bytes) for its
// partner, the connection to the local service, decoded under the settings of this tunnel's own
// handshake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/jexxlock.h"
#include "worker/jexxclientsocket.h"
#include "worker/jexxframebudget.h"
#include "worker/jexxtunnelframes.h"
#include "worker/jexxtunnelrecords.h"

// A waiting tunnel silent this long sends a heartbeat.
inline constexpr uint32_t kHeartbeatIntervalMillis = 50000;
// A hello or heartbeat answer must arrive within this.
inline constexpr uint32_t kShakehandAnswerMillis = 5000;
// A frame begun by the server must go on arriving with gaps no longer than this.
inline constexpr uint32_t kFrameGapLimitMillis = 15000;

// Directions of RelayData.
inline constexpr int kRelayToMapping = 0;  // from the forwarding server to the local service: decode
inline constexpr int kRelayToServer = 1;   // from the local service to the forwarding server: encode

// What the server's bytes to a waiting tunnel were.
enum class JexXTunnelRecords {
  kMore,      // part of a record: wait for more
  kAnswered,  // heartbeat records (answers), perhaps with part of the next: wait for more
  kPair,    // the pair record: the bytes after it are the first relayed data
  kBroken,  // a record that fails its test, or of a type a tunnel does not take
};

class CJexXClientSocketWithHeartbeat : public CJexXClientSocket {
 public:
  CJexXClientSocketWithHeartbeat() = default;

  // Sends the hello (algorithm word 2, tick now) and waits at most answerMillis for the 60-byte
  // answer, which must be a valid hello; its algorithm word, reserved words and key become this
  // tunnel's settings. On a connected socket before Start, on the thread that opens it; a stop
  // of the socket (or of the one it stops with) ends the wait. False, with what went wrong,
  // when anything fails.
  [[nodiscard]] bool Handshake(uint32_t answerMillis, std::string *error);
  // The settings of this tunnel's handshake: fixed before Start, so any thread may read them.
  const CJexXMappingSocketUserData &GetSettings() const { return m_Settings; }

  // The heartbeat interval in milliseconds, 0 = none. Any thread.
  void SetHeartbeatMillis(uint32_t milliseconds) { m_HeartbeatMillis.SetValue(static_cast<int32_t>(milliseconds)); }
  uint32_t GetHeartbeatMillis() { return static_cast<uint32_t>(m_HeartbeatMillis.GetValue()); }
  // The limits of a heartbeat answer and of a gap inside a frame; before Start.
  void SetAnswerMillis(uint32_t milliseconds) { m_AnswerMillis = milliseconds; }
  void SetFrameGapMillis(uint32_t milliseconds) { m_FrameGapMillis = milliseconds; }
  // The budget that the server's frames in progress count against (not owned; null: none); before
  // Start. It must outlive the relay: EndRelay gives its bytes back.
  void SetFrameBudget(CJexXFrameBudget *budget) { m_FrameBudget = budget; }

  // The tunnel's thread only, while it waits: takes the server's bytes as records. A heartbeat
  // record is an answer (and a stray one is ignored); reading stops after a pair record, with
  // *bytes and *count moved past it, and at a broken record, with the fault noted.
  JexXTunnelRecords TakeRecords(const char **bytes, int32_t *count);
  // Why the server's side ended the tunnel while it waited (a broken record, a missing
  // heartbeat answer, the server's close); empty when it did not. The tunnel's thread only.
  const std::string &GetFault() const { return m_Fault; }
  // The tunnel's thread only: the pair record arrived; heartbeats end and relaying begins.
  // False when memory runs out.
  [[nodiscard]] bool BeginRelay();
  bool IsRelaying() const { return m_Decoder != nullptr; }
  // The tunnel's thread, in its on-close: the frame in progress is dropped and its bytes go back
  // to the budget.
  void EndRelay();

  // While waiting: sends the heartbeat when it is due and ends the tunnel when its answer is
  // late. While relaying: ends the tunnel when a frame stalls beyond the gap limit.
  bool OnIdle() override;
  uint32_t GetIdleCallDelay() override;
  // A stream that the server ends inside a frame or record was cut: the pair is reset, not ended
  // in order with part of the data missing.
  bool OnEndOfStream() override;
  // While relaying: the decoder holds what the connection to the local service had no room for.
  bool HasHeldInput() override;
  // Hands what the decoder holds on while the partner has room; a failure ends both connections.
  void ResumeHeldInput() override;

 private:
  friend bool RelayData(CJexXClientSocketWithHeartbeat *tunnel, int direction, CJexXSocket *mapping,
                        const char *bytes, int32_t count);

  CJexXMappingSocketUserData m_Settings;
  CJexXIntLock m_HeartbeatMillis;
  uint32_t m_AnswerMillis = kShakehandAnswerMillis;
  uint32_t m_FrameGapMillis = kFrameGapLimitMillis;
  CJexXFrameBudget *m_FrameBudget = nullptr;
  // The tunnel's thread only.
  uint8_t m_Record[kTunnelShakehandBytes] = {};
  size_t m_RecordFill = 0;
  bool m_AwaitingAnswer = false;
  std::string m_Fault;
  uint32_t m_HeartbeatTick = 0;
  uint32_t m_ArrivalTick = 0;  // when the server's last bytes were handed on while relaying
  std::unique_ptr<CJexXTunnelFrameDecoder> m_Decoder;
};

// Relays one chunk between a paired tunnel and its partner, the connection to the local service.
// kRelayToServer: the chunk came from the local service; it goes to the tunnel encoded under the
// tunnel's settings (a frame under words 1 and 4, as it is otherwise). kRelayToMapping: the chunk
// came from the server; the tunnel's decoder completes its frames and their payloads go to the
// mapping socket, piece by piece while it has room (the rest is held, HasHeldInput). Sends wait
// for a receiver that does not read (kNoSendLimit). True when every byte was taken or held;
// false when a send took less, a frame was bad or encoding failed (the caller then ends both
// connections). On the thread that received the chunk, with the other socket's busy count raised.
[[nodiscard]] bool RelayData(CJexXClientSocketWithHeartbeat *tunnel, int direction, CJexXSocket *mapping,
                             const char *bytes, int32_t count);
