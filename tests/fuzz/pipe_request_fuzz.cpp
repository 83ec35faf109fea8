// Feeds any bytes as one whole pipe request (up to its first zero byte, where the server cuts a
// message) through the request bounds and the parse, as a server does before it answers. Small
// bounds stand in for the server's, so that inputs of a fuzzer's size pass them. Beyond the
// sanitizers' checks: a request that parses holds no more than the bounds allow, a refused one
// gets a printable reply with "return_value" false and its reason, which the server logs, and a
// malformed one the same reply with the parser's message, which it does not log; the server's own
// bounds take every input too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "tests/support/xmlcost.h"

namespace {

CJexXXmlLimits FuzzLimits() {
  CJexXXmlLimits limits;
  limits.maxNodes = 48;
  limits.maxAttributes = 40;
  limits.maxElementAttributes = 6;
  limits.maxDepth = 5;
  return limits;
}

void Check(const uint8_t *data, size_t size, const CJexXXmlLimits &limits) {
  CJexXSerializationStream message;
  if (size != 0 && message.Write(data, static_cast<uint32_t>(size)) != size) return;
  CJexXTinyXmlDoc request(kXmlCharsetUtf8, false), reply(kXmlCharsetUtf8, false);
  std::string refusal, printed, error;
  if (LoadPipeRequest(message, limits, request, reply, &refusal)) {
    if (!xmlcost::IsWithin(xmlcost::Measure(request.GetRootElement()), limits)) std::abort();
    (void)CJexXTinyXmlDoc::GetAttributeText(request.GetRootElement(), kPipeCommandAttribute);
    return;
  }
  const tinyxml2::XMLElement *root = reply.GetRootElement();
  const std::string said = CJexXTinyXmlDoc::GetAttributeText(root, kPipeReturnMessageAttribute);
  if (CJexXTinyXmlDoc::GetAttributeText(root, kPipeReturnValueAttribute) != "false" || said.empty() ||
      (!refusal.empty() && said != refusal) || !reply.PrintUtf8(printed, &error))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLibraryStarted();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const void *zero = size != 0 ? std::memchr(data, 0, size) : nullptr;
  if (zero != nullptr) size = static_cast<size_t>(static_cast<const uint8_t *>(zero) - data);
  Check(data, size, FuzzLimits());
  Check(data, size, GetPipeRequestLimits());
  return 0;
}
