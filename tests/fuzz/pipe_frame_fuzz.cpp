// Feeds any bytes, cut into pieces as a peer's writes could arrive, to the reader that splits a
// pipe connection into messages, and loads each message as the server does. Beyond the
// sanitizers' checks: the messages taken, each followed by its zero byte, are exactly the input
// up to its last zero byte (until a message passes the limit), and no message passes the limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxnamedpipe.h"

namespace {

// Small enough that inputs pass it, large enough for real documents.
constexpr uint32_t kFuzzMessageLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLibraryStarted();
  return 0;
}

// The first byte sets the piece size (1 to 256); the rest is the stream of the connection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  CJexXPipeMessageReader reader(kFuzzMessageLimit);
  CJexXSerializationStream stream;
  std::string taken;
  bool tooLong = false;
  for (size_t at = 0; at < input.size() && !tooLong; at += piece) {
    const std::string chunk = input.substr(at, piece);
    if (!reader.Append(chunk.data(), chunk.size())) std::abort();
    for (;;) {
      const CJexXPipeMessageReader::Result result = reader.TakeMessage(&stream);
      if (result == CJexXPipeMessageReader::Result::kTooLong) {
        tooLong = true;
        break;
      }
      if (result != CJexXPipeMessageReader::Result::kMessage) break;
      if (stream.GetSize() > kFuzzMessageLimit) std::abort();
      const std::string message(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
      if (message.find('\0') != std::string::npos) std::abort();
      taken += message;
      taken += '\0';
      CJexXTinyXmlDoc request;
      std::string error;
      if (request.LoadFromStream(stream, &error)) (void)CJexXTinyXmlDoc::GetAttributeText(request.GetRootElement(), "command");
    }
  }
  if (input.compare(0, taken.size(), taken) != 0) std::abort();
  if (!tooLong && taken.size() != input.rfind('\0') + 1 && input.find('\0') != std::string::npos) std::abort();
  return 0;
}
