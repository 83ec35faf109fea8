// The worker's reader of its parameter block, which anyone who starts the program controls.
// An input whose first byte is even is taken as the block itself (Base64 text of an enciphered
// container). An odd one is taken as key-value text: loaded, written and enciphered as the
// manager writes a job, then read back as the worker reads it; beyond the sanitizers' checks, the
// worker must get exactly the entries that the written text holds (for text that is valid UTF-8
// without a zero character, which is what the manager writes). A block that reads is also read as
// either job, whose readers check every value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxutf16.h"
#include "ipc/jexxworkerlaunch.h"

namespace {

constexpr const char *kDigest = "48f12e45a0d874817be3c5add0545d45";

// The entries of a container, in order, as one text.
std::string Entries(CJexXKeyValueContainer &container) {
  std::string all;
  std::string key;
  CJexXVariant value;
  for (container.First(); container.GetCurrent(key, value); container.Next()) {
    all += key;
    all += '\n';
    all += value.GetText();
    all += '\n';
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLibraryStarted();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  CJexXKeyValueContainer read;
  std::string error;
  if ((data[0] & 1) == 0) {
    // Any answer; no crash, no hang. The job readers take whatever the block held.
    if (ReadLaunchParameterBlock(input, kDigest, read, &error)) {
      CJexXForwardingJob job;
      std::vector<std::string> errors;
      (void)ReadMappingJob(read, &job, &errors);
      (void)ReadForwardingJob(read, &job, &errors);
    }
    return 0;
  }
  if (!IsValidUtf8(input) || input.find('\0') != std::string::npos) return 0;
  CJexXKeyValueContainer loaded;
  CJexXSerializationStream text;
  if (!text.WriteBytes(input) || !loaded.LoadFromStreamQuoted(false, text, true)) return 0;
  std::string block;
  // A job the manager cannot write (a line too long to read back) never reaches a worker.
  if (!EncipherLaunchParameters(loaded, std::string(kDigest) + GetWorkerKey(), &block, &error)) return 0;
  if (!ReadLaunchParameterBlock(block, kDigest, read, &error)) std::abort();
  // What the save writes (an entry without a key it leaves out), loaded again without the cipher.
  CJexXKeyValueContainer written;
  CJexXSerializationStream saved;
  if (!loaded.SaveToStream(saved, true) || !written.LoadFromStreamQuoted(false, saved, true)) std::abort();
  if (Entries(read) != Entries(written)) std::abort();
  return 0;
}
