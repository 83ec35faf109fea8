// Feeds any bytes, as a server's reply could hold them, to the mask that traffic logging puts on
// password attributes. Beyond the sanitizers' checks: a text without the word "password" comes
// out as it went in, and masking a masked text changes nothing more.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ipc/jexxhttpclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::string masked = MaskPasswordAttributes(input);
  if (input.find("password") == std::string::npos && masked != input) std::abort();
  if (MaskPasswordAttributes(masked) != masked) std::abort();
  return 0;
}
