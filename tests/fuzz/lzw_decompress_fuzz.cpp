// Expands any bytes as an LZW container. Beyond the sanitizers' checks: the result is one of
// the coder's codes, the output never passes the recorded length and equals it on success,
// expanding piece by piece gives the same bytes, result and excess flag as the whole block, and
// what expanded compresses and expands back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/jexxlzw.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"

namespace {

bool SameBytes(const CJexXStream &a, const CJexXStream &b) {
  return a.GetSize() == b.GetSize() &&
         (a.GetSize() == 0 || std::memcmp(a.GetBuffer(), b.GetBuffer(), a.GetSize()) == 0);
}

// The expansion in pieces of a size the input picks.
int ExpandInPieces(const uint8_t *data, size_t size, std::vector<uint8_t> *out, bool *excess) {
  const size_t piece = 1 + size % 4099;
  std::vector<uint8_t> buffer(piece);
  CJexXLZW lzw;
  int result = lzw.BeginExpand(data, size);
  while (result == kLzwOk && !lzw.IsExpandFinished()) {
    size_t count = 0;
    result = lzw.ExpandNext(buffer.data(), piece, &count, nullptr);
    if (count > piece) std::abort();
    out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
  }
  *excess = lzw.HasExcessCodes();
  return result;
}

}  // namespace

// Starts the library as the application skeleton does.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLibraryStarted();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CJexXStream source, output;
  if (size != 0 && source.Write(data, static_cast<uint32_t>(size)) != size) return 0;
  CJexXLZW whole;
  const int result = whole.Decompress(&source, &output, nullptr);
  if (result != kLzwOk && result != kLzwInvalid && result != kLzwFailed) std::abort();
  std::vector<uint8_t> pieces;
  bool excess = false;
  if (ExpandInPieces(data, size, &pieces, &excess) != result || excess != whole.HasExcessCodes() ||
      pieces.size() != output.GetSize() ||
      (!pieces.empty() && std::memcmp(pieces.data(), output.GetBuffer(), pieces.size()) != 0))
    std::abort();
  if (size >= kLzwHeaderBytes) {
    int64_t recorded = 0;
    std::memcpy(&recorded, data + 16, sizeof recorded);
    if (output.GetSize() > static_cast<uint64_t>(recorded)) std::abort();
    if (result == kLzwOk && output.GetSize() != static_cast<uint64_t>(recorded)) std::abort();
  } else if (output.GetSize() != 0) {
    std::abort();
  }
  if (result == kLzwOk) {
    CJexXStream container, again;
    if (CJexXLZW().Compress(&output, &container, kLzwModeDes, nullptr) != kLzwOk ||
        CJexXLZW().Decompress(&container, &again, nullptr) != kLzwOk || !SameBytes(output, again))
      std::abort();
  }
  return 0;
}
