// Helpers for tests of XML documents and records.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/jexxbaseitem.h"
#include "foundation/jexxtinyxmldoc.h"

namespace xmltest {

inline const std::string kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The printed document; a failed print fails the test.
inline std::string Print(CJexXTinyXmlDoc &doc) {
  std::string out, error;
  EXPECT_TRUE(doc.PrintUtf8(out, &error)) << error;
  return out;
}

// Parses the text into doc and returns its root; a failed parse fails the test.
inline tinyxml2::XMLElement *Parse(CJexXTinyXmlDoc &doc, const std::string &text) {
  std::string error;
  EXPECT_TRUE(doc.ParseText(text, &error)) << error;
  return doc.GetRootElement();
}

// The printed document of a record written on a root element of that name.
template <typename Record>
std::string Written(const Record &record, const char *root) {
  CJexXTinyXmlDoc doc(kXmlCharsetUtf8, false);
  EXPECT_TRUE(record.WriteToXml(doc.CreateRootElement(root)));
  return Print(doc);
}

// The bytes a blob holds, or "<none>" when it has no stream.
inline std::string BlobBytes(const CJexXBaseBlobDataItem &blob) {
  const CJexXSerializationStream *stream = blob.GetStream();
  return stream == nullptr ? "<none>"
                           : std::string(reinterpret_cast<const char *>(stream->GetBuffer()), stream->GetSize());
}

}  // namespace xmltest
