// Decodes any bytes as the frames of a tunnel. The first input byte picks the algorithm word and
// seeds how the rest is cut into reads and when the receiver has no room. Beyond the sanitizers'
// checks: the same stream gives the same payloads and the same result whether it arrives whole or
// in pieces to a receiver that now and then holds it back, no piece passes its bound, nothing is
// buffered beyond the bound or beyond what the budget was charged, every charged byte goes back,
// and the stream itself, sent as one chunk, encodes and decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/jexxlock.h"
#include "worker/jexxframebudget.h"
#include "worker/jexxtunnelframes.h"

namespace {

constexpr int16_t kWords[] = {kAlgorithmEncodeWhenSmaller, kAlgorithmEncodeAll, kAlgorithmRaw};

// Collects the pieces; with a seed, it has no room now and then.
class Collector final : public CJexXPayloadSink {
 public:
  explicit Collector(uint32_t seed = 0) : m_Seed(seed) {}
  bool HasRoom() override {
    if (m_Seed == 0) return true;
    m_Seed = m_Seed * 1103515245u + 12345u;
    return (m_Seed >> 16) % 4 != 0;
  }
  bool Take(const char *bytes, size_t count) override {
    if (count > kTunnelPayloadPieceBytes) std::abort();
    m_Out.append(bytes, count);
    return true;
  }
  const std::string &Out() const { return m_Out; }

 private:
  uint32_t m_Seed;
  std::string m_Out;
};

// With a budget as large as one frame may be, which a single stream never passes.
JexXFrameResult DecodeInPieces(const CJexXMappingSocketUserData &settings, const char *bytes, size_t size,
                               uint32_t seed, std::string *out) {
  CJexXFrameBudget budget(kTunnelMaxPayloadBytes);
  JexXFrameResult result = JexXFrameResult::kOk;
  {
    CJexXTunnelFrameDecoder decoder(settings, &budget);
    Collector collector(seed | 1);
    for (size_t at = 0; at < size;) {
      seed = seed * 1103515245u + 12345u;
      size_t piece = 1 + (seed >> 16) % 97;
      if (piece > size - at) piece = size - at;
      result = decoder.Feed(bytes + at, piece, collector, nullptr);
      // The receiver takes the held bytes before the next read, as the serving loop lets it.
      while (result == JexXFrameResult::kHeld) result = decoder.Resume(collector, nullptr);
      if (decoder.GetBufferedBytes() > budget.GetHeld()) std::abort();
      at += piece;
    }
    *out = collector.Out();
  }
  if (budget.GetHeld() != 0) std::abort();
  return result;
}

}  // namespace

// Starts the library as the application skeleton does.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLibraryStarted();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  CJexXMappingSocketUserData settings;
  settings.m_AlgorithmWord = kWords[data[0] % 3];
  for (size_t i = 0; i < kTunnelKeyBytes; ++i) settings.m_Key[i] = static_cast<uint8_t>(i * 7);
  const char *stream = reinterpret_cast<const char *>(data + 1);
  const size_t length = size - 1;

  Collector whole;
  CJexXTunnelFrameDecoder decoder(settings);
  const JexXFrameResult wholeResult = decoder.Feed(stream, length, whole, nullptr);
  std::string pieces;
  const JexXFrameResult piecesResult = DecodeInPieces(settings, stream, length, data[0], &pieces);
  if (wholeResult != piecesResult || whole.Out() != pieces) std::abort();

  std::string frame;
  if (!EncodeTunnelFrame(settings, stream, length, nullptr, &frame)) std::abort();
  Collector back;
  CJexXTunnelFrameDecoder again(settings);
  if (again.Feed(frame.data(), frame.size(), back, nullptr) != JexXFrameResult::kOk ||
      back.Out() != std::string(stream, length) || again.IsInsideFrame())
    std::abort();
  return 0;
}
