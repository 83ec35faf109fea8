/*
 * Reads and writes the key-value line format for a map of owned variant values, and keeps a cursor
 * for walking that map in key order. Loading spots UTF-16LE data that has no mark and puts a mark
 * in front of it. It then splits the stream into lines and hands each line to ParseLine, which
 * stores it through SetValue. Saving walks the map and writes escaped or plain lines, and
 * GetSortedKeys sorts copies of the entries. Remove and Clear move the cursor so that it never
 * rests on an erased entry.
 */
#include "foundation/jexxkeyvalue.h"

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "foundation/jexxquicksort.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxutf16.h"

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kUtf16Mark[] = "\xFF\xFE";
constexpr char kQuote = '"';

// True when the data is UTF-16LE without the mark FF FE: its first line holds a zero byte at
// an odd offset (the high byte of an ASCII unit), or that line ends at an even offset with a
// zero byte after its end (the high byte of a UTF-16LE line end). Data that begins with the
// UTF-8 mark is UTF-8, and so is data whose lines end at zero bytes.
bool IsUtf16WithoutMark(const CJexXStream &stream, bool useDelimiter, char delimiter) {
  const std::string_view data(reinterpret_cast<const char *>(stream.GetBuffer()), stream.GetSize());
  // Either mark settles the encoding by itself, so no guess is made.
  if (data.starts_with(kUtf16Mark) || data.starts_with(kUtf8Mark)) return false;
  // When zero bytes are the delimiter, a zero byte is a line end and not a sign of UTF-16.
  if (useDelimiter && delimiter == '\0') return false;
  for (size_t i = 0; i < data.size() && i < kKeyValueLineLimit; ++i) {
    const char b = data[i];
    // The first line end decides: in UTF-16LE a CR, LF or delimiter unit starts at an even offset
    // with a zero high byte after it. Data that begins LF, zero is UTF-16LE, while "a" then LF
    // ends its line at odd offset 1 and is UTF-8.
    if (useDelimiter ? b == delimiter : (b == '\r' || b == '\n'))
      return i % 2 == 0 && i + 1 < data.size() && data[i + 1] == '\0';
    // A zero byte at an odd offset before the first line end is taken as the high byte of an ASCII
    // unit.
    if (b == '\0' && i % 2 == 1) return true;
  }
  return false;
}

// A fully quoted text loses its quotes and has its escapes resolved; any other stays.
void Unquote(std::string &text) {
  // A lone quote character is shorter than two bytes and stays as it is, and so does a text quoted
  // at one end only.
  if (text.size() < 2 || text.front() != kQuote || text.back() != kQuote) return;
  // substr copies the inner text first, so UnescapeText reads from that temporary while it writes
  // into text.
  UnescapeText(text.substr(1, text.size() - 2).c_str(), text);
}

// The escapes that Unquote resolves, for every character that would otherwise end the
// string, the line or an escape.
std::string Escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Appends a new copy of the text; false (nothing appended) when memory runs out.
bool AddCopy(CJexXArray<std::string *> &keys, const std::string &text) {
  // The nothrow new and the catch turn a lack of memory into false, since the container's callers
  // expect no exceptions.
  std::unique_ptr<std::string> copy(new (std::nothrow) std::string());
  if (copy == nullptr) return false;
  try {
    *copy = text;
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (!keys.Add(copy.get())) return false;
  // Ownership passes to keys only once Add succeeds; if Add fails, the unique_ptr frees the copy.
  copy.release();
  return true;
}

}  // namespace

void CJexXKeyValueContainer::Remove(const char *key) {
  const auto it = m_Map.find(JexXMapKey(key));
  // Moving the cursor before the erase keeps it from pointing at the erased node.
  if (it != m_Map.end() && it == m_Cursor) ++m_Cursor;
  CJexXMap<CJexXVariant *>::Remove(key);
}

void CJexXKeyValueContainer::Clear() {
  CJexXMap<CJexXVariant *>::Clear();
  // Clearing the map leaves the old cursor dangling, so it is reset to end.
  m_Cursor = m_Map.end();
}

bool CJexXKeyValueContainer::LoadFromStream(bool append, CJexXStream &stream, bool useDelimiter, char delimiter,
                                            bool quoted) {
  if (!append) Clear();
  stream.Seek(0, 0);
  // The stream's reader takes a text as UTF-16LE as a whole only from its mark: give the
  // mark to UTF-16LE data that lacks it.
  CJexXStream marked;
  CJexXStream *source = &stream;
  if (IsUtf16WithoutMark(stream, useDelimiter, delimiter)) {
    // The copy holds the mark and then the whole original buffer; a short write fails the load
    // instead of letting truncated data be parsed.
    if (!marked.WriteBytes(kUtf16Mark, 2) || marked.Write(stream.GetBuffer(), stream.GetSize()) != stream.GetSize())
      return false;
    marked.Seek(0, 0);
    source = &marked;
  }
  std::string line;
  while (useDelimiter ? source->ReadLineDelimited(false, delimiter, kJexXLineLimit, line)
                      : source->ReadLine(false, line, kJexXLineLimit)) {
    if (!ParseLine(line, quoted)) return false;
  }
  return source->GetPosition() == source->GetSize();
}

bool CJexXKeyValueContainer::ParseLine(const std::string &line, bool quoted) {
  try {
    // The line is cut at its first zero character: k=v followed by a zero and junk stores the
    // value v.
    const std::string text = line.substr(0, line.find('\0'));
    if (text.starts_with(kKeyValueComment)) return true;
    // An "=" inside a double-quoted key is not taken as the separator, so quoted keys may contain
    // one.
    const char *separator = FindOutsideQuotes(text.c_str(), "=");
    if (separator == nullptr) return true;
    const size_t at = static_cast<size_t>(separator - text.c_str());
    std::string key = text.substr(0, at);
    // Everything after the first separator, any further "=" included, is the value: "a=b=c" gives
    // key a and value "b=c".
    std::string value = text.substr(at + 1);
    if (quoted) {
      Unquote(key);
      Unquote(value);
    }
    return SetValue(key.c_str(), CJexXVariant(value));
  } catch (const std::exception &) {
    return false;
  }
}

bool CJexXKeyValueContainer::LoadFromFile(bool append, const std::string &path, bool quoted) {
  CJexXSerializationStream stream;
  if (!stream.LoadFromFile(path)) {
    if (!append) Clear();
    return false;
  }
  return LoadFromStream(append, stream, false, 0, quoted);
}

bool CJexXKeyValueContainer::LoadFromStreamQuoted(bool append, CJexXStream &stream, bool quoted) {
  return LoadFromStream(append, stream, false, 0, quoted);
}

bool CJexXKeyValueContainer::LoadFromStreamWithDelimiter(bool append, CJexXStream &stream, char delimiter,
                                                         bool quoted) {
  return LoadFromStream(append, stream, true, delimiter, quoted);
}

bool CJexXKeyValueContainer::SaveToFile(const std::string &path, bool writeBom) {
  CJexXSerializationStream stream;
  return SaveToStream(stream, true) && stream.SaveToFile(path, writeBom);
}

bool CJexXKeyValueContainer::SaveToStream(CJexXStream &stream, bool quoted) {
  stream.Clear();
  try {
    for (const auto &[key, value] : m_Map) {
      if (key.empty()) continue;
      const std::string &text = value->GetText();
      const std::string line =
          SanitizeUtf8(quoted ? kQuote + Escape(key) + "\"=\"" + Escape(text) + kQuote : key + "=" + text);
      if (line.size() > kKeyValueLineLimit) return false;
      if (!stream.WriteBytes(line) || !stream.WriteBytes("\r\n", 2)) return false;
    }
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

bool CJexXKeyValueContainer::GetSortedKeys(bool ascending, CJexXArray<std::string *> &keys) {
  keys.DeleteAll();
  try {
    std::vector<std::unique_ptr<CJexXNameValueItem>> items;
    // items owns the pairs until the function returns; QuickSort only reorders the raw pointers in
    // order.
    std::vector<CJexXNameValueItem *> order;
    items.reserve(m_Map.size());
    order.reserve(m_Map.size());
    for (const auto &[key, value] : m_Map) {
      items.push_back(std::make_unique<CJexXNameValueItem>(key, value->GetText()));
      order.push_back(items.back().get());
    }
    if (order.size() > 1 &&
        !QuickSort(order.data(), static_cast<int>(order.size()),
                   ascending ? CompareNameValueAscending : CompareNameValueDescending))
      return false;
    for (const CJexXNameValueItem *item : order)
      if (!AddCopy(keys, item->m_Name)) return false;
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

bool CJexXKeyValueContainer::SetValue(const char *key, const CJexXVariant &value) {
  try {
    // The new value is built before the lookup, so a failed allocation leaves the map untouched.
    auto copy = std::make_unique<CJexXVariant>(value.GetText());
    const auto it = m_Map.find(JexXMapKey(key));
    if (it != m_Map.end()) {
      // The old value is deleted only after the copy exists, and the key's node is kept, so the
      // cursor stays valid.
      delete it->second;
      it->second = copy.release();
      return true;
    }
    m_Map.emplace(JexXMapKey(key), copy.get());
    copy.release();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool CJexXKeyValueContainer::SetAnsiValue(const char *key, const char *text) {
  const char *bytes = text != nullptr ? text : "";
  const std::size_t length = std::strlen(bytes);
  if (length > static_cast<std::size_t>(INT_MAX)) return false;  // more than the converter takes
  std::string converted;
  return AnsiToUnicode(bytes, static_cast<int>(length), converted) && SetValue(key, CJexXVariant(converted));
}

bool CJexXKeyValueContainer::GetValue(const char *key, CJexXVariant &value) const {
  const CJexXVariant *stored = Find(key);
  if (stored == nullptr) return false;
  try {
    value = *stored;
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

std::string CJexXKeyValueContainer::GetText(const char *key) const {
  const CJexXVariant *stored = Find(key);
  if (stored == nullptr) return std::string();
  try {
    return stored->GetText();
  } catch (const std::exception &) {
    return std::string();
  }
}

int32_t CJexXKeyValueContainer::GetInt(const char *key, int32_t defaultValue) const {
  const CJexXVariant *stored = Find(key);
  return stored != nullptr ? stored->GetInt() : defaultValue;
}

void CJexXKeyValueContainer::First() { m_Cursor = m_Map.begin(); }

void CJexXKeyValueContainer::Next() {
  if (m_Cursor != m_Map.end()) ++m_Cursor;
}

bool CJexXKeyValueContainer::IsEnd() const { return m_Cursor == m_Map.end(); }

bool CJexXKeyValueContainer::GetCurrent(std::string &key, CJexXVariant &value) const {
  if (IsEnd()) return false;
  try {
    key = m_Cursor->first;
    value = *m_Cursor->second;
  } catch (const std::exception &) {
    return false;
  }
  return true;
}
