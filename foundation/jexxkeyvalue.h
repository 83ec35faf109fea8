// The key-value container and its line format: one key, "=", value per line.
//
// Format read (quoted or plain mode, the same lines):
// - Lines end at CR, CR LF or LF, or only at a chosen delimiter byte (a zero byte too); a
//   line of more than kKeyValueLineLimit bytes is cut there and its rest read as the next line.
// - Text is UTF-8, with an optional byte-order mark EF BB BF at the start of the data. Data
//   that begins with the mark FF FE, or whose first line looks like UTF-16LE (a zero byte at
//   an odd offset, or a line end at an even offset followed by a zero byte; never when zero
//   bytes are the delimiter), is UTF-16LE from its start to its end. A line's text ends at its
//   first zero character. In UTF-8 data a stray zero byte damages its own line only: the
//   line is read as UTF-16LE, as a line holding a zero byte is, and the next line begins
//   at the next line end as usual.
// - A line beginning with ";;;" is a comment. Otherwise the first "=" outside double-quoted
//   strings and /* */ comments separates the key from the value; a line without one is
//   skipped. Nothing is trimmed.
// - In quoted mode a key or value that both begins and ends with a double quote (two
//   characters at least) is the text between them with \r, \n, \\, \" and \' resolved.
// - A key met again replaces the earlier value.
//
// Format written: every entry with a non-empty key, in key order, one line each ending in
// CR LF, UTF-8 without mark: quoted, "key"="value" with backslash, double quote, CR and LF
// escaped, so that a quoted load gives back every text; plain, key=value unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/jexxlist.h"
#include "foundation/jexxmap.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxvariant.h"

// The longest line read, in bytes without its end.
inline constexpr uint32_t kKeyValueLineLimit = kJexXLineLimit - 1;
// Begins a comment line.
inline constexpr const char *kKeyValueComment = ";;;";

// Text values under text keys, ordered by UTF-16 code unit (case-sensitive; a null key is
// the empty key). The container owns its keys and values. No lock: its owner serialises
// every call. No operation throws; a lack of memory is a false result.
class CJexXKeyValueContainer : public CJexXMap<CJexXVariant *> {
 public:
  CJexXKeyValueContainer() = default;
  ~CJexXKeyValueContainer() override = default;

  // Erases the entry; a cursor on it moves to the next entry.
  void Remove(const char *key) override;
  // Empties the container; the cursor is past the end.
  void Clear() override;

  // Reads the stream from its start to its end, lines as the format above says. Without
  // append the container is emptied first. True once the whole stream was read; false when
  // memory ran out (the entries read before stay).
  [[nodiscard]] virtual bool LoadFromStream(bool append, CJexXStream &stream, bool useDelimiter, char delimiter,
                                            bool quoted);
  // Loads the whole file (LoadFromStream, lines ending at CR and LF). False when it cannot
  // be read, and without append the container is then empty; an empty file gives true.
  [[nodiscard]] virtual bool LoadFromFile(bool append, const std::string &path, bool quoted);
  [[nodiscard]] virtual bool LoadFromStreamQuoted(bool append, CJexXStream &stream, bool quoted);
  [[nodiscard]] virtual bool LoadFromStreamWithDelimiter(bool append, CJexXStream &stream, char delimiter, bool quoted);
  // Saves in the quoted form to the file, replacing it, with EF BB BF first when writeBom
  // is set. False when the save fails or the file cannot be written whole.
  [[nodiscard]] virtual bool SaveToFile(const std::string &path, bool writeBom);
  // Empties the stream and writes the entries. False at the first line that cannot be
  // written, or that would be longer than kKeyValueLineLimit and so not read back as one
  // line; the lines before it stay in the stream.
  [[nodiscard]] virtual bool SaveToStream(CJexXStream &stream, bool quoted);
  // Deletes the texts keys holds, then appends a new copy of every key (the caller owns
  // them), by key, ties by value, ascending or descending. False when memory runs out; the
  // keys appended before stay.
  [[nodiscard]] virtual bool GetSortedKeys(bool ascending, CJexXArray<std::string *> &keys);

  // Stores a copy of the value's text under the key; an existing entry gets the new value.
  // False, container unchanged, when memory runs out.
  [[nodiscard]] bool SetValue(const char *key, const CJexXVariant &value);
  // The same for text in the system ANSI code page; false also when it cannot be converted.
  [[nodiscard]] bool SetAnsiValue(const char *key, const char *text);
  // Copies the stored text into value; false, value unchanged, when the key is missing.
  [[nodiscard]] bool GetValue(const char *key, CJexXVariant &value) const;
  // The value's text; "" for a missing key and when memory runs out.
  std::string GetText(const char *key) const;
  // The value read as an integer (ParseInt), 0 when it is none; defaultValue for a missing key.
  int32_t GetInt(const char *key, int32_t defaultValue) const;

  // A cursor for walking the entries in key order. SetValue leaves it where it is.
  void First();
  void Next();
  bool IsEnd() const;
  // The key and value at the cursor; false past the end.
  [[nodiscard]] bool GetCurrent(std::string &key, CJexXVariant &value) const;

 private:
  // Stores the key and value of one line; true for a line that holds no entry.
  [[nodiscard]] bool ParseLine(const std::string &line, bool quoted);

  std::map<std::string, CJexXVariant *, WSTR_LESS>::iterator m_Cursor = m_Map.end();
};
