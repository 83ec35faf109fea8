#include "foundation/jexxtinyxmldoc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "foundation/jexxlocale.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxutf16.h"
#include "foundation/jexxvariant.h"
#include "platform/codepage.h"
#include "platform/errortext.h"

namespace {

constexpr const char *kNotInitialized = "CJexXTinyXmlDoc->XML is not initialed.";
constexpr const char *kParseFailed = "CJexXTinyXmlDoc->Parse XML text failed.";
constexpr const char *kOutputFailed = "CJexXTinyXmlDoc->Output XML to text failed.";
constexpr const char *kConvertCharsetFailed = "CJexXTinyXmlDoc->Convert XML charset failed.";
constexpr const char *kWriteFailed = "CJexXTinyXmlDoc->Write XML to stream failed.";
constexpr const char *kConvertIdsFailed = "CJexXTinyXmlDoc->Convert IDs to string failed.";
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kIdSeparator = ",";
constexpr const char *kTooManyNodes = "CJexXTinyXmlDoc->The XML document has more than %u nodes.";
constexpr const char *kTooManyAttributes = "CJexXTinyXmlDoc->The XML document has more than %u attributes.";
constexpr const char *kTooManyElementAttributes =
    "CJexXTinyXmlDoc->An element of the XML document has more than %u attributes.";
constexpr const char *kTooDeep = "CJexXTinyXmlDoc->The XML document nests elements deeper than %u levels.";
constexpr const char *kNotXmlCharacter =
    "CJexXTinyXmlDoc->Parse XML text failed: line %d holds %s, which is no character that XML allows.";
// A character reference is shown in that reason up to this many bytes.
constexpr std::size_t kShownReferenceBytes = 16;
// Character references are read no further than this, the first number past the last code point.
constexpr char32_t kPastLastCodePoint = 0x110000;

// How a charset's bytes relate to UTF-8 text.
enum class Encoding { kUtf8, kUtf16LE, kCodePage };

struct CharsetEncoding {
  Encoding encoding;
  unsigned codePage;  // for kCodePage
};

bool IsAsciiBlankOrQuote(char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

CharsetEncoding EncodingOf(std::string_view charset) {
  if (EqualsAsciiIgnoreCase(charset, kXmlCharsetUtf16)) return {Encoding::kUtf16LE, 0};
  if (EqualsAsciiIgnoreCase(charset, kXmlCharsetAnsi)) return {Encoding::kCodePage, kCodePageAnsi};
  if (EqualsAsciiIgnoreCase(charset, kXmlCharsetGb2312) || EqualsAsciiIgnoreCase(charset, kXmlCharsetGbk))
    return {Encoding::kCodePage, 936};
  if (EqualsAsciiIgnoreCase(charset, kXmlCharsetBig5)) return {Encoding::kCodePage, 950};
  return {Encoding::kUtf8, 0};
}

// Equality of two texts, exactly or by code points folded to lower case (locale-free).
bool TextEquals(bool caseSensitive, std::string_view a, std::string_view b) {
  if (caseSensitive) return a == b;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (platform::LowerCaseCodePoint(NextUtf8CodePoint(a, i)) != platform::LowerCaseCodePoint(NextUtf8CodePoint(b, j)))
      return false;
  }
  return i == a.size() && j == b.size();
}

std::string_view ViewOrEmpty(const char *text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Runs a setter body that may allocate; lack of memory is a failure, never an exception.
template <typename F>
bool NoThrowSet(F &&body) {
  try {
    return body();
  } catch (...) {
    return false;
  }
}

bool IsXmlWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Where the markup that starts at `from` with `open` ends: just past `close`, or the end.
std::size_t SkipPast(std::string_view text, std::size_t from, std::string_view close) {
  const std::size_t found = text.find(close, from);
  return found == std::string_view::npos ? text.size() : found + close.size();
}

// The characters of XML 1.0: everything but the C0 controls other than tab, line feed and
// carriage return, the surrogates, U+FFFE and U+FFFF, and what lies past U+10FFFF.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c < kPastLastCodePoint);
}

// Where the first character of UTF-8 text that XML does not allow begins (*found: that
// character), or npos. Ill-formed bytes read as U+FFFD, which XML allows.
std::size_t FindNonXmlChar(std::string_view text, char32_t *found) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every other character is a C0 control or begins with 0xEF (U+FFFE, U+FFFF), and neither
    // byte continues a sequence, so decoding may start there.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != 0xEF) continue;
    std::size_t pos = i;
    const char32_t c = NextUtf8CodePoint(text, pos);
    if (!IsXmlChar(c)) {
      *found = c;
      return i;
    }
  }
  return std::string_view::npos;
}

// The text as it may stand in a document: each ill-formed subpart and each character that XML
// does not allow becomes U+FFFD.
void MakeXmlText(std::string &text) {
  char32_t found = 0;
  if (IsValidUtf8(text) && FindNonXmlChar(text, &found) == std::string_view::npos) return;
  std::string made;
  made.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = NextUtf8CodePoint(text, pos);
    AppendUtf8CodePoint(made, IsXmlChar(c) ? c : kUtf16Replacement);
  }
  text.swap(made);
}

// Walks a text as tinyxml2 tokenises it and tells a derived check of each piece; the check ends
// the walk by giving a reason.
class CXmlWalk {
 public:
  explicit CXmlWalk(std::string_view text) : m_Text(text) {}
  virtual ~CXmlWalk() = default;

  // False with the reason when the check gave one.
  bool Check(std::string *error) {
    std::size_t at = 0;
    while (at < m_Text.size() && m_Error.empty()) at = m_Text[at] == '<' ? Markup(at) : TextRun(at);
    if (m_Error.empty()) return true;
    platform::SetError(error, m_Error);
    return false;
  }

 protected:
  // Markup that the parser keeps as written: a declaration, comment, CDATA section or other "<!".
  virtual void Literal() {}
  // Text up to the next markup, where the parser decodes references.
  virtual void Text(std::string_view) {}
  // The start of a tag (an end tag when its "<" is followed by "/", blanks between allowed),
  // each quoted value within it (decoded as an attribute's value), and its end (">", after "/"
  // for an empty element; the parser reads an end tag closed by "/>" as an empty element too).
  virtual void TagStart(bool) {}
  virtual void Value(std::string_view) {}
  virtual void TagEnd(bool, bool) {}

  void Stop(std::string reason) {
    if (m_Error.empty()) m_Error = std::move(reason);
  }
  std::string_view m_Text;

 private:
  std::size_t TextRun(std::size_t at) {
    std::size_t end = m_Text.find('<', at);
    if (end == std::string_view::npos) end = m_Text.size();
    Text(m_Text.substr(at, end - at));
    return end;
  }

  std::size_t Markup(std::size_t at) {
    const std::string_view rest = m_Text.substr(at);
    if (rest.starts_with("<?")) return LiteralTo(SkipPast(m_Text, at + 2, "?>"));
    if (rest.starts_with("<!--")) return LiteralTo(SkipPast(m_Text, at + 4, "-->"));
    if (rest.starts_with("<![CDATA[")) return LiteralTo(SkipPast(m_Text, at + 9, "]]>"));
    if (rest.starts_with("<!")) return LiteralTo(SkipPast(m_Text, at + 2, ">"));
    // The parser skips blanks before a tag's name, and a "/" there makes it an end tag.
    std::size_t name = at + 1;
    while (name < m_Text.size() && IsXmlWhiteSpace(m_Text[name])) ++name;
    const bool end = name < m_Text.size() && m_Text[name] == '/';
    return Tag(end ? name + 1 : at + 1, end);
  }

  std::size_t LiteralTo(std::size_t end) {
    Literal();
    return end;
  }

  // A tag from just past its "<" (an end tag's "/"): each quoted value is an attribute's. The
  // parser reads the attributes of an end tag too, into an element it drops at once.
  std::size_t Tag(std::size_t at, bool end) {
    TagStart(end);
    bool empty = false;  // the tag ends with "/>"
    while (at < m_Text.size() && m_Error.empty()) {
      const char c = m_Text[at];
      if (c == '"' || c == '\'') {
        const std::size_t close = m_Text.find(c, at + 1);
        const std::size_t valueEnd = close == std::string_view::npos ? m_Text.size() : close;
        Value(m_Text.substr(at + 1, valueEnd - at - 1));
        at = close == std::string_view::npos ? m_Text.size() : close + 1;
        empty = false;
        continue;
      }
      ++at;
      if (c == '>') {
        TagEnd(end, empty);
        return at;
      }
      empty = c == '/';
    }
    return at;
  }

  std::string m_Error;
};

// Counts what parsing a text would build.
class CXmlCostCounter : public CXmlWalk {
 public:
  CXmlCostCounter(std::string_view text, const CJexXXmlLimits &limits) : CXmlWalk(text), m_Limits(limits) {}

 private:
  void Over(const char *format, uint32_t limit) { Stop(FormatLanguageText(format, limit)); }

  void AddNode() {
    if (++m_Nodes > m_Limits.maxNodes) Over(kTooManyNodes, m_Limits.maxNodes);
  }

  void Literal() override { AddNode(); }

  // A node unless it is only white space.
  void Text(std::string_view run) override {
    for (const char c : run) {
      if (!IsXmlWhiteSpace(c)) {
        AddNode();
        return;
      }
    }
  }

  // What an end tag builds is known only at its end.
  void TagStart(bool end) override {
    m_TagAttributes = 0;
    if (end) return;
    AddNode();
    if (++m_Depth > m_Limits.maxDepth) Over(kTooDeep, m_Limits.maxDepth);
  }

  void Value(std::string_view) override {
    if (++m_TagAttributes > m_Limits.maxElementAttributes)
      Over(kTooManyElementAttributes, m_Limits.maxElementAttributes);
    if (++m_Attributes > m_Limits.maxAttributes) Over(kTooManyAttributes, m_Limits.maxAttributes);
  }

  void TagEnd(bool end, bool empty) override {
    if (!end) {
      if (empty) --m_Depth;
      return;
    }
    // An end tag that closes no element ends the parse, so it is no node. One that ends in "/>"
    // closes nothing: the parser keeps it as an empty element one level below the open ones.
    if (!empty) {
      if (m_Depth > 0) --m_Depth;
      return;
    }
    AddNode();
    if (uint64_t{m_Depth} + 1 > m_Limits.maxDepth) Over(kTooDeep, m_Limits.maxDepth);
  }

  const CJexXXmlLimits &m_Limits;
  uint64_t m_Nodes = 0;
  uint64_t m_Attributes = 0;
  uint32_t m_TagAttributes = 0;
  uint32_t m_Depth = 0;
};

// Finds what would let a character that XML does not allow into a document: one written as it
// is anywhere, or a character reference to one where the parser decodes references (text and
// attribute values; not comments, CDATA sections, declarations and other markup). A reference
// is what tinyxml2 takes for one: "&#" and decimal digits, or "&#x" and hexadecimal digits,
// up to the next ";", the digits possibly none (tinyxml2 reads that as 0 and cuts the value
// there). The text is UTF-8 and ends where the parser stops, at its first zero byte.
class CXmlCharacterCheck : public CXmlWalk {
 public:
  using CXmlWalk::CXmlWalk;

  // False with "...line %d holds %s, ..." for the first such character: "U+0001" for a
  // character as it is written, the reference as written (cut after kShownReferenceBytes).
  bool CheckText(std::string *error) {
    char32_t found = 0;
    const std::size_t at = FindNonXmlChar(m_Text, &found);
    if (at != std::string_view::npos) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(found));
      Refuse(at, shown);
    }
    return Check(error);
  }

 private:
  void Text(std::string_view run) override { CheckReferences(run); }
  void Value(std::string_view value) override { CheckReferences(value); }

  void CheckReferences(std::string_view run) {
    for (std::size_t at = run.find("&#"); at != std::string_view::npos; at = run.find("&#", at + 1)) {
      std::size_t digits = at + 2;
      const bool hex = digits < run.size() && run[digits] == 'x';
      if (hex) ++digits;
      const std::size_t end = run.find(';', digits);
      if (end == std::string_view::npos) return;  // no later "&#" of the run has its ";" either
      bool reference = true;
      char32_t value = 0;
      for (std::size_t i = digits; i < end && reference; ++i) {
        const int digit = DigitValue(run[i], hex ? 16 : 10);
        reference = digit >= 0;
        if (reference)
          value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), kPastLastCodePoint);
      }
      if (!reference || IsXmlChar(value)) continue;  // not a reference: the parser keeps it as text
      std::string shown(run.substr(at, std::min(end + 1 - at, kShownReferenceBytes)));
      if (end + 1 - at > kShownReferenceBytes) shown += "...";
      Refuse(static_cast<std::size_t>(run.data() - m_Text.data()) + at, shown);
      return;
    }
  }

  void Refuse(std::size_t at, const std::string &shown) {
    const auto line = static_cast<int32_t>(std::count(m_Text.begin(), m_Text.begin() + at, '\n') + 1);
    Stop(FormatLanguageText(kNotXmlCharacter, line, shown));
  }
};

}  // namespace

bool CheckXmlLimits(std::string_view text, const CJexXXmlLimits &limits, std::string *error) {
  return CXmlCostCounter(text, limits).Check(error);
}

std::string GetDeclarationCharset(std::string_view declaration, const std::string &defaultCharset) {
  static constexpr std::string_view kEncoding = "encoding=";
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i + kEncoding.size() <= declaration.size(); ++i) {
    if (EqualsAsciiIgnoreCase(declaration.substr(i, kEncoding.size()), kEncoding)) {
      found = i;
      break;
    }
  }
  if (found == std::string_view::npos) return defaultCharset;
  std::size_t begin = found + kEncoding.size();
  while (begin < declaration.size() && IsAsciiBlankOrQuote(declaration[begin])) ++begin;
  std::size_t end = begin;
  while (end < declaration.size() && !IsAsciiBlankOrQuote(declaration[end])) ++end;
  if (end == begin) return defaultCharset;
  return std::string(declaration.substr(begin, end - begin));
}

CJexXTinyXmlDoc::CJexXTinyXmlDoc() noexcept
    : m_Document(new (std::nothrow) tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE)) {
  if (m_Document) m_Document->SetBOM(true);
}

CJexXTinyXmlDoc::CJexXTinyXmlDoc(const std::string &charset, bool compact) noexcept : CJexXTinyXmlDoc() {
  m_Compact = compact;
  // Fails only for lack of memory; the document then has no declaration and is printed
  // without one, which readers take as UTF-8, the charset every caller asks for.
  (void)SetDeclaration(charset);
}

CJexXTinyXmlDoc::~CJexXTinyXmlDoc() = default;

void CJexXTinyXmlDoc::Clear() {
  // DeleteChildren, not XMLDocument::Clear: the error state of the last parse must stay.
  if (m_Document) m_Document->DeleteChildren();
}

tinyxml2::XMLElement *CJexXTinyXmlDoc::CreateRootElement(const std::string &name) {
  if (!m_Document) return nullptr;
  tinyxml2::XMLElement *element = m_Document->NewElement(name.c_str());
  return element != nullptr ? m_Document->InsertEndChild(element)->ToElement() : nullptr;
}

tinyxml2::XMLElement *CJexXTinyXmlDoc::GetRootElement() const {
  return m_Document ? m_Document->FirstChildElement() : nullptr;
}

bool CJexXTinyXmlDoc::SetDeclaration(const std::string &charset) {
  if (!m_Document) return false;
  tinyxml2::XMLNode *first = m_Document->FirstChild();
  tinyxml2::XMLDeclaration *declaration = first != nullptr ? first->ToDeclaration() : nullptr;
  const std::string text = "xml version=\"1.0\" encoding=\"" + charset + "\"";
  if (declaration != nullptr) {
    if (charset.empty())
      m_Document->DeleteNode(declaration);
    else
      declaration->SetValue(text.c_str());
    return true;
  }
  if (charset.empty()) return true;
  declaration = m_Document->NewDeclaration(text.c_str());
  return declaration != nullptr && m_Document->InsertFirstChild(declaration) != nullptr;
}

std::string CJexXTinyXmlDoc::GetCharset() const {
  const tinyxml2::XMLNode *first = m_Document ? m_Document->FirstChild() : nullptr;
  const tinyxml2::XMLDeclaration *declaration = first != nullptr ? first->ToDeclaration() : nullptr;
  if (declaration == nullptr) return kXmlCharsetUtf8;
  return GetDeclarationCharset(ViewOrEmpty(declaration->Value()), kXmlCharsetUtf8);
}

bool CJexXTinyXmlDoc::ParseUtf8(const char *bytes, std::size_t count, std::string *error) {
  if (!m_Document) {
    platform::SetError(error, GetLanguageText(kNotInitialized));
    return false;
  }
  if (bytes == nullptr) count = 0;
  const std::string_view input(bytes != nullptr ? bytes : "", count);
  try {
    m_OverLimits = !CheckXmlLimits(input, m_Limits, error);
  } catch (const std::bad_alloc &) {
    m_OverLimits = true;  // no memory for the reason's text
  }
  if (m_OverLimits) {
    // Empties the document and sets the error state of a failed parse, so nothing of an
    // earlier parse is mistaken for this one.
    (void)m_Document->Parse("", 0);
    return false;
  }
  bool parsed = false;
  bool allowed = true;
  try {
    std::string sanitized;
    std::string_view text = input;
    if (!IsValidUtf8(input)) {
      sanitized = SanitizeUtf8(input);
      text = sanitized;
    }
    allowed = CXmlCharacterCheck(text.substr(0, text.find('\0'))).CheckText(error);
    parsed = allowed && m_Document->Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
  } catch (...) {
    parsed = false;
  }
  if (!allowed) {
    (void)m_Document->Parse("", 0);  // emptied, as after a failed parse
    return false;
  }
  if (!parsed) platform::SetError(error, GetLanguageText(kParseFailed));
  return parsed;
}

bool CJexXTinyXmlDoc::ParseText(const std::string &text, std::string *error) {
  return ParseUtf8(text.data(), text.size(), error);
}

bool CJexXTinyXmlDoc::PrintUtf8(std::string &out, std::string *error) {
  if (!m_Document) {
    out.clear();
    platform::SetError(error, GetLanguageText(kNotInitialized));
    return false;
  }
  std::unique_ptr<tinyxml2::XMLPrinter> printer(new (std::nothrow) tinyxml2::XMLPrinter(nullptr, m_Compact, 0));
  if (!printer) {
    out.clear();
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  const bool bom = m_Document->HasBOM();
  m_Document->SetBOM(false);
  bool printed = NoThrowSet([&] {
    m_Document->Print(printer.get());
    out.assign(printer->CStr(), printer->CStrSize() > 0 ? printer->CStrSize() - 1 : 0);
    return true;
  });
  m_Document->SetBOM(bom);
  // A value set from elsewhere (a database, a peer) may hold what no reader of the text takes.
  printed = printed && NoThrowSet([&] {
    MakeXmlText(out);
    return true;
  });
  if (!printed) {
    out.clear();
    platform::SetError(error, GetLanguageText(kMemoryNotEnough));
    return false;
  }
  if (m_Document->Error()) {
    platform::SetError(error, GetLanguageText(kOutputFailed));
    return false;
  }
  return true;
}

bool CJexXTinyXmlDoc::PrintText(std::string &out, std::string *error) { return PrintUtf8(out, error); }

bool CJexXTinyXmlDoc::LoadFromStream(CJexXStream &stream, std::string *error) {
  stream.Seek(0, 0);
  std::string line;
  const std::string charset =
      stream.ReadLine(false, line, kJexXLineLimit) ? GetDeclarationCharset(line, kXmlCharsetUtf8) : "";
  const auto *bytes = reinterpret_cast<const char *>(stream.GetBuffer());
  const std::size_t size = bytes != nullptr ? stream.GetSize() : 0;
  const CharsetEncoding target = EncodingOf(charset);
  std::string text;
  switch (target.encoding) {
    case Encoding::kUtf8:
      return ParseUtf8(bytes, size, error);
    case Encoding::kUtf16LE:
      if (!NoThrowSet([&] {
            text = Utf16LEToUtf8(std::string_view(bytes, size & ~static_cast<std::size_t>(1)));
            return true;
          }))
        return false;
      break;
    case Encoding::kCodePage:
      if (size > static_cast<std::size_t>(INT_MAX) ||
          !CodePageToUnicode(target.codePage, bytes != nullptr ? bytes : "", static_cast<int>(size), text))
        return false;
      break;
  }
  return ParseUtf8(text.data(), text.size(), error);
}

bool CJexXTinyXmlDoc::SaveToStream(CJexXStream &stream, std::string *error) {
  stream.Clear();
  if (!m_Document) {
    platform::SetError(error, GetLanguageText(kNotInitialized));
    return false;
  }
  std::string printed;
  if (!PrintUtf8(printed, error)) return false;
  const CharsetEncoding target = EncodingOf(GetCharset());
  std::string converted;
  bool ok = true;
  switch (target.encoding) {
    case Encoding::kUtf8:
      converted.swap(printed);
      break;
    case Encoding::kUtf16LE:
      ok = NoThrowSet([&] {
        converted = Utf8ToUtf16LE(printed);
        return true;
      });
      break;
    case Encoding::kCodePage:
      ok = printed.size() <= static_cast<std::size_t>(INT_MAX) &&
           WideToCodePage(target.codePage, printed.c_str(), static_cast<int>(printed.size()), converted);
      break;
  }
  if (!ok) {
    platform::SetError(error, GetLanguageText(kConvertCharsetFailed));
    return false;
  }
  if (converted.size() > UINT32_MAX ||
      stream.Write(converted.data(), static_cast<uint32_t>(converted.size())) != converted.size()) {
    platform::SetError(error, GetLanguageText(kWriteFailed));
    return false;
  }
  platform::SetError(error, std::string());
  return true;
}

tinyxml2::XMLElement *CJexXTinyXmlDoc::AddChildElement(tinyxml2::XMLElement *element, const std::string &name) {
  if (element == nullptr) return nullptr;
  tinyxml2::XMLElement *child = element->GetDocument()->NewElement(name.c_str());
  return child != nullptr ? element->InsertEndChild(child)->ToElement() : nullptr;
}

tinyxml2::XMLElement *CJexXTinyXmlDoc::FindChildElement(tinyxml2::XMLElement *element, bool caseSensitive,
                                                        std::string_view name, std::optional<std::string_view> text) {
  if (element == nullptr) return nullptr;
  for (tinyxml2::XMLElement *child = element->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (!TextEquals(caseSensitive, ViewOrEmpty(child->Name()), name)) continue;
    if (text.has_value() && !TextEquals(caseSensitive, ViewOrEmpty(child->GetText()), *text)) continue;
    return child;
  }
  return nullptr;
}

bool CJexXTinyXmlDoc::SetElementText(tinyxml2::XMLElement *element, const std::string &text) {
  if (element == nullptr) return false;
  element->SetText(text.c_str());
  return true;
}

bool CJexXTinyXmlDoc::HasElementText(tinyxml2::XMLElement *element) {
  return element != nullptr && element->FirstChild() != nullptr && element->FirstChild()->ToText() != nullptr;
}

bool CJexXTinyXmlDoc::GetElementText(tinyxml2::XMLElement *element, std::string &text) {
  if (!HasElementText(element)) {
    text.clear();
    return false;
  }
  return NoThrowSet([&] {
    text = ViewOrEmpty(element->FirstChild()->Value());
    return true;
  });
}

std::string CJexXTinyXmlDoc::GetAttributeText(const tinyxml2::XMLElement *element, const char *name) {
  if (element == nullptr) return std::string();
  return std::string(ViewOrEmpty(element->Attribute(name)));
}

bool CJexXTinyXmlDoc::SetAttributeText(tinyxml2::XMLElement *element, const char *name, const std::string &value) {
  if (element == nullptr) return false;
  element->SetAttribute(name, value.c_str());
  return true;
}

int32_t CJexXTinyXmlDoc::GetAttributeInt(const tinyxml2::XMLElement *element, const char *name, int32_t defaultValue) {
  const std::string_view value = element != nullptr ? ViewOrEmpty(element->Attribute(name)) : std::string_view();
  if (value.empty()) return defaultValue;
  return ParseInt(value, 0);
}

bool CJexXTinyXmlDoc::SetAttributeInt(tinyxml2::XMLElement *element, const char *name, int32_t value) {
  return NoThrowSet([&] { return SetAttributeText(element, name, IntToText(value)); });
}

int64_t CJexXTinyXmlDoc::GetAttributeInt64(const tinyxml2::XMLElement *element, const char *name,
                                           int64_t defaultValue) {
  const std::string_view value = element != nullptr ? ViewOrEmpty(element->Attribute(name)) : std::string_view();
  return value.empty() ? defaultValue : ParseInt64(value, 0);
}

bool CJexXTinyXmlDoc::SetAttributeInt64(tinyxml2::XMLElement *element, const char *name, int64_t value) {
  return NoThrowSet([&] { return SetAttributeText(element, name, std::to_string(value)); });
}

double CJexXTinyXmlDoc::GetAttributeFloat(const tinyxml2::XMLElement *element, const char *name) {
  return element != nullptr ? ParseFloat(element->Attribute(name), 0) : 0;
}

bool CJexXTinyXmlDoc::GetAttributeBool(const tinyxml2::XMLElement *element, const char *name) {
  return element != nullptr && CJexXVariant::ParseBool(std::string(ViewOrEmpty(element->Attribute(name))));
}

bool CJexXTinyXmlDoc::SetAttributeBool(tinyxml2::XMLElement *element, const char *name, bool value) {
  return NoThrowSet([&] { return SetAttributeText(element, name, CJexXVariant::FormatBool(value)); });
}

bool CJexXTinyXmlDoc::GetAttributeIds(const tinyxml2::XMLElement *element, const char *name, CJexXArray<int64_t> &ids) {
  const std::string_view value = element != nullptr ? ViewOrEmpty(element->Attribute(name)) : std::string_view();
  if (!SplitIds(value, ids, kIdSeparator)) ids.Clear();
  return true;
}

bool CJexXTinyXmlDoc::SetAttributeIds(tinyxml2::XMLElement *element, const char *name, const CJexXArray<int64_t> &ids,
                                      std::string *error) {
  std::string text;
  if (element == nullptr || !JoinIds(ids, text) || !NoThrowSet([&] { return SetAttributeText(element, name, text); })) {
    platform::SetError(error, GetLanguageText(kConvertIdsFailed));
    return false;
  }
  return true;
}

double CJexXTinyXmlDoc::GetAttributeDateTime(const tinyxml2::XMLElement *element, const char *name) {
  return GetAttributeFloat(element, name);
}

bool CJexXTinyXmlDoc::SetAttributeDateTime(tinyxml2::XMLElement *element, const char *name, double value) {
  return NoThrowSet([&] {
    std::string text;
    FormatDouble(value, text);
    return SetAttributeText(element, name, text);
  });
}

double CJexXTinyXmlDoc::GetAttributeDate(const tinyxml2::XMLElement *element, const char *name) {
  return static_cast<double>(GetAttributeInt(element, name, 0));
}

bool CJexXTinyXmlDoc::SetAttributeDate(tinyxml2::XMLElement *element, const char *name, double value) {
  return NoThrowSet([&] {
    const double day = std::trunc(value);
    // A day number outside the 64-bit range is no date; it is written as 0 rather than
    // converted with undefined behaviour.
    const bool representable = std::isfinite(day) && day >= -9.2e18 && day <= 9.2e18;
    return SetAttributeText(element, name, std::to_string(representable ? static_cast<int64_t>(day) : 0));
  });
}
