// Decodes any text as Base64 both ways. Beyond the sanitizers' checks: the stream form gives
// the block form's bytes (groups split across its blocks included), the block form stays
// within its length bound, and the bytes encode and decode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/jexxbase64.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"

// Starts the library as the application skeleton does.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLibraryStarted();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto *text = reinterpret_cast<const char *>(data);
  std::vector<uint8_t> bytes(Base64DecodedLength(size) + 1);
  const size_t n = Base64Decode(text, size, bytes.data());
  if (n > Base64DecodedLength(size)) std::abort();

  CJexXStream source, decoded;
  if (size != 0 && source.Write(data, static_cast<uint32_t>(size)) != size) return 0;
  if (!Base64DecodeStream(&source, &decoded, nullptr)) std::abort();
  if (decoded.GetSize() != n || (n != 0 && std::memcmp(decoded.GetBuffer(), bytes.data(), n) != 0))
    std::abort();

  for (bool lineBreaks : {false, true}) {
    std::string encoded(Base64EncodedLength(lineBreaks, n), '\0');
    if (Base64Encode(lineBreaks, bytes.data(), n, encoded.data()) != encoded.size()) std::abort();
    std::vector<uint8_t> again(Base64DecodedLength(encoded.size()) + 1);
    if (Base64Decode(encoded.data(), encoded.size(), again.data()) != n ||
        (n != 0 && std::memcmp(again.data(), bytes.data(), n) != 0))
      std::abort();
  }
  return 0;
}
