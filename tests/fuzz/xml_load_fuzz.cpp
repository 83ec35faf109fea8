// Loads any bytes as an XML document in the charset its first line declares, then reads the
// records that arrive in documents from peers (users with blobs, forwardings, search
// conditions) from its root. Beyond the sanitizers' checks: a loaded document prints, and
// the print of one with a root element and no text outside its elements parses again (the
// parser takes some stray top-level text that it refuses once printed).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/jexxforwardingitem.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxsearchcondition.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxtinyxmldoc.h"
#include "foundation/jexxuseritem.h"

// Starts the library as the application skeleton does.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLibraryStarted();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CJexXSerializationStream stream;
  if (size != 0 && stream.Write(data, static_cast<uint32_t>(size)) != size) return 0;
  CJexXTinyXmlDoc doc;
  std::string error;
  if (!doc.LoadFromStream(stream, &error)) return 0;

  tinyxml2::XMLElement *root = doc.GetRootElement();
  CJexXForwardingUserItem user;
  user.ReadFromXml(root);
  CJexXForwardingItem forwarding;
  forwarding.ReadFromXml(root);
  CJexXSearchCondition condition;
  condition.ReadFromXml(root);
  CJexXBaseBlobDataItem textBlob;
  (void)textBlob.ReadFromXml(root, "");  // any answer will do; only a crash or a hang is a finding

  std::string printed;
  if (!doc.PrintUtf8(printed, &error)) std::abort();
  if (root == nullptr) return 0;
  for (const tinyxml2::XMLNode *node = root->GetDocument()->FirstChild(); node != nullptr; node = node->NextSibling())
    if (node->ToText() != nullptr) return 0;
  CJexXTinyXmlDoc again;
  if (!again.ParseText(printed, &error)) std::abort();
  return 0;
}
