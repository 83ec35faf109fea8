// The one XML document type of the system: every pipe request and reply, every web-service
// document and every record's XML form goes through CJexXTinyXmlDoc. tinyxml2 parses and
// prints; this class adds typed attribute accessors with fixed defaults and parse rules, the
// declaration, and loading and saving in the character set the declaration names.
//
// Text is UTF-8 on both sides. Numbers are written and read with "." whatever the process
// locale. Nothing here throws. A document is used by one thread at a time; the element-level
// functions touch only the element's own document.
#pragma once

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/jexxlist.h"

class CJexXStream;

// Charset names that loading and saving recognise (compared ignoring ASCII case); any other
// name, and no declaration at all, means UTF-8.
inline constexpr const char *kXmlCharsetUtf8 = "UTF-8";
inline constexpr const char *kXmlCharsetUtf16 = "UTF-16";     // UTF-16LE, no byte-order mark
inline constexpr const char *kXmlCharsetAnsi = "ISO-8859-1";  // the system ANSI code page
inline constexpr const char *kXmlCharsetGb2312 = "GB2312";    // code page 936
inline constexpr const char *kXmlCharsetGbk = "GBK";          // code page 936
inline constexpr const char *kXmlCharsetBig5 = "BIG5";        // code page 950

// The charset a declaration text names (the text after "encoding=", searched without case,
// past blanks, tabs and quotes, up to the next blank, tab, quote or the end, its case kept),
// or defaultCharset when it names none.
std::string GetDeclarationCharset(std::string_view declaration, const std::string &defaultCharset);

// Bounds on what parsing one document may cost, checked on its text before it is parsed. Every
// element, run of text that is not only white space, comment, CDATA section, declaration and
// other markup counts as a node. The attributes of one element are bounded apart because the
// parser compares each new attribute with every earlier one of its element.
struct CJexXXmlLimits {
  uint32_t maxNodes = UINT32_MAX;
  uint32_t maxAttributes = UINT32_MAX;  // in the whole document
  uint32_t maxElementAttributes = UINT32_MAX;
  uint32_t maxDepth = UINT32_MAX;  // elements within elements; the outermost is at depth 1
};

// Checks in one pass over the UTF-8 (or any ASCII-based) text that parsing it stays within the
// limits. It counts as the parser tokenises, an end tag closed by "/>" as the empty element the
// parser makes of it, and generously where the text is malformed (every quoted value within a
// tag counts as an attribute). False with the reason for the first limit
// passed: "CJexXTinyXmlDoc->The XML document has more than %u nodes.", "... more than %u
// attributes.", "CJexXTinyXmlDoc->An element of the XML document has more than %u attributes.",
// "CJexXTinyXmlDoc->The XML document nests elements deeper than %u levels.". Any thread.
[[nodiscard]] bool CheckXmlLimits(std::string_view text, const CJexXXmlLimits &limits, std::string *error);

class CJexXTinyXmlDoc {
 public:
  // An empty document printed indented, without declaration.
  CJexXTinyXmlDoc() noexcept;
  // An empty document with the given compact flag and a declaration naming charset (none for
  // an empty charset). Every document of the system is made with ("UTF-8", false).
  CJexXTinyXmlDoc(const std::string &charset, bool compact) noexcept;
  virtual ~CJexXTinyXmlDoc();
  CJexXTinyXmlDoc(const CJexXTinyXmlDoc &) = delete;
  CJexXTinyXmlDoc &operator=(const CJexXTinyXmlDoc &) = delete;

  // False only when the underlying document could not be allocated; every operation then
  // fails with "XML is not initialed.".
  bool IsInitialized() const { return m_Document != nullptr; }

  // Deletes every node, the declaration included. The error state of the last parse stays,
  // so a document whose last parse failed still cannot be printed.
  void Clear();
  // Appends a new element as the document's last child (an existing root is kept: clear
  // first). The element, owned by the document; null when not initialised.
  tinyxml2::XMLElement *CreateRootElement(const std::string &name);
  // The document's first element (the declaration skipped), or null.
  tinyxml2::XMLElement *GetRootElement() const;
  // Replaces the declaration's charset, creates a declaration as the first child, or (empty
  // charset) removes the declaration. False when not initialised or when tinyxml2 cannot
  // create the declaration.
  [[nodiscard]] bool SetDeclaration(const std::string &charset);
  // The charset the declaration names; "UTF-8" without declaration.
  std::string GetCharset() const;

  // Replaces the content by the parse of count UTF-8 bytes (ill-formed bytes read as
  // U+FFFD; the parse ends at the first zero byte). Errors: "XML is not initialed.", "Parse XML
  // text failed." (also for empty input), "Parse XML text failed: line %d holds %s, which is no
  // character that XML allows." for a text that holds a character XML 1.0 does not allow
  // (a C0 control other than tab, line feed and carriage return, U+FFFE, U+FFFF), as it is or
  // as a character reference in a text or an attribute value ("&#1;", "&#0;", "&#xD800;",
  // "&#x110000;"), and CheckXmlLimits' reasons for a text over the parse limits. In the last two
  // cases the text is not parsed: the document is then emptied and cannot be printed, as after
  // a failed parse.
  [[nodiscard]] bool ParseUtf8(const char *bytes, std::size_t count, std::string *error);
  [[nodiscard]] bool ParseText(const std::string &text, std::string *error);
  // The whole document as UTF-8 text without byte-order mark, indented unless compact. A value
  // that holds ill-formed UTF-8 or a character XML does not allow (set from a database or a
  // peer) is printed with U+FFFD in its place, so that every print is a well-formed document.
  // Errors: "XML is not initialed." and "Memory not enough." (out emptied), "Output XML to
  // text failed." (after a failed parse, until the next successful one).
  [[nodiscard]] bool PrintUtf8(std::string &out, std::string *error);
  [[nodiscard]] bool PrintText(std::string &out, std::string *error);

  // Reads the stream's whole content (from offset 0, whatever its position) in the charset
  // that its first line declares, and parses it (ParseUtf8). False with ParseUtf8's reasons
  // for bad XML; false with error unchanged when the bytes cannot be converted.
  [[nodiscard]] bool LoadFromStream(CJexXStream &stream, std::string *error);
  // Every later parse (of any of the forms above) first checks its text with CheckXmlLimits.
  void SetParseLimits(const CJexXXmlLimits &limits) { m_Limits = limits; }
  // True when the last parse was refused for the parse limits.
  bool IsOverLimits() const { return m_OverLimits; }

  // Clears the stream, then writes the document in the charset of its declaration. Errors:
  // "XML is not initialed.", the print's errors, "Convert XML charset failed.", "Write XML to
  // stream failed."; the error is emptied on success.
  [[nodiscard]] bool SaveToStream(CJexXStream &stream, std::string *error);

  // Element level. A null element is allowed everywhere: setters then give false, getters
  // their empty or default value. Returned elements belong to the element's document.

  // Appends a new element as the last child; null for a null element.
  static tinyxml2::XMLElement *AddChildElement(tinyxml2::XMLElement *element, const std::string &name);
  // The first child element whose name equals name (exactly with caseSensitive, else ignoring
  // case) and, when text is given, whose own text equals it by the same rule; null when none.
  static tinyxml2::XMLElement *FindChildElement(tinyxml2::XMLElement *element, bool caseSensitive,
                                                std::string_view name,
                                                std::optional<std::string_view> text = std::nullopt);
  [[nodiscard]] static bool SetElementText(tinyxml2::XMLElement *element, const std::string &text);
  // True when the element's first child is a text node.
  static bool HasElementText(tinyxml2::XMLElement *element);
  // The text of the element's first child when that is a text node; otherwise text is
  // emptied and the result is false.
  static bool GetElementText(tinyxml2::XMLElement *element, std::string &text);

  // Attributes. A set attribute keeps its place; a new one is appended after the others.
  static std::string GetAttributeText(const tinyxml2::XMLElement *element, const char *name);
  [[nodiscard]] static bool SetAttributeText(tinyxml2::XMLElement *element, const char *name, const std::string &value);
  // Missing or empty: defaultValue. A text with "." is read as a float truncated toward zero;
  // a value outside the getter's range, in either form, gives 0 as any other text that is no
  // integer (IsIntOutOfRange, jexxstrings.h, tells the two apart).
  static int32_t GetAttributeInt(const tinyxml2::XMLElement *element, const char *name, int32_t defaultValue);
  [[nodiscard]] static bool SetAttributeInt(tinyxml2::XMLElement *element, const char *name, int32_t value);
  static int64_t GetAttributeInt64(const tinyxml2::XMLElement *element, const char *name, int64_t defaultValue);
  [[nodiscard]] static bool SetAttributeInt64(tinyxml2::XMLElement *element, const char *name, int64_t value);
  // 0 when missing or not a number.
  static double GetAttributeFloat(const tinyxml2::XMLElement *element, const char *name);
  // "true"/"t" and "false"/"f" in any case, else true for a non-zero integer; false when missing.
  static bool GetAttributeBool(const tinyxml2::XMLElement *element, const char *name);
  [[nodiscard]] static bool SetAttributeBool(tinyxml2::XMLElement *element, const char *name, bool value);
  // The ids of a ","-separated list: reading stops at the first empty entry, -1 entries are
  // left out, an entry that is no number reads as 0. Always true (ids empty on lack of memory).
  static bool GetAttributeIds(const tinyxml2::XMLElement *element, const char *name, CJexXArray<int64_t> &ids);
  // The ids joined by "," (empty for none). False with "Convert IDs to string failed." for a
  // null element or lack of memory.
  [[nodiscard]] static bool SetAttributeIds(tinyxml2::XMLElement *element, const char *name,
                                            const CJexXArray<int64_t> &ids, std::string *error);
  // Date-times are days since 1899-12-30 with the time of day as the fraction, written with up
  // to 15 significant digits. 0 when missing or not a number.
  static double GetAttributeDateTime(const tinyxml2::XMLElement *element, const char *name);
  [[nodiscard]] static bool SetAttributeDateTime(tinyxml2::XMLElement *element, const char *name, double value);
  // Dates are whole day numbers: written truncated toward zero, read as an integer.
  static double GetAttributeDate(const tinyxml2::XMLElement *element, const char *name);
  [[nodiscard]] static bool SetAttributeDate(tinyxml2::XMLElement *element, const char *name, double value);

 private:
  bool m_Compact = false;
  bool m_OverLimits = false;
  CJexXXmlLimits m_Limits;
  std::unique_ptr<tinyxml2::XMLDocument> m_Document;  // null only when allocation failed
};
