// Expands any bytes as an LZW container. Beyond the sanitizers' checks: the result is one of
// the coder's codes, the output never passes the recorded length and equals it on success,
// and what expanded compresses and expands back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/jexxlzw.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"

namespace {

bool SameBytes(const CJexXStream &a, const CJexXStream &b) {
  return a.GetSize() == b.GetSize() &&
         (a.GetSize() == 0 || std::memcmp(a.GetBuffer(), b.GetBuffer(), a.GetSize()) == 0);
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
  const int result = CJexXLZW().Decompress(&source, &output, nullptr);
  if (result != kLzwOk && result != kLzwInvalid && result != kLzwFailed) std::abort();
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
