/*
 * Implements the text set with a cursor and the id set. Each insertion turns std::bad_alloc into a
 * false result instead of throwing. The text set keeps its cursor as an iterator into its own set:
 * Clear resets it, and CopyFrom walks the other set with that set's cursor.
 */
#include "foundation/jexxmap.h"

#include "foundation/jexxstrings.h"

namespace {

constexpr char kTextListSeparator[] = ";";

}  // namespace

bool CJexXSingleStringMap::Add(const char *text) {
  try {
    m_Set.emplace(JexXMapKey(text));
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

void CJexXSingleStringMap::Clear() {
  m_Set.clear();
  // Clearing invalidates every iterator, so the cursor must be reset to the new end before any
  // IsEnd or Next.
  m_Cursor = m_Set.end();
}

bool CJexXSingleStringMap::AddFromText(const std::string &text, bool append) {
  if (!append) Clear();
  std::string head, rest = text;
  while (true) {
    // Each pass takes the part before the first ";" into head and keeps the remainder in rest. For
    // "x;y;;z" the passes add x and y, then meet an empty head and stop.
    SplitAtFirst(rest, kTextListSeparator, head, rest);
    if (head.empty()) return true;
    if (!Add(head.c_str())) return false;
    if (rest.empty()) return true;
  }
}

std::string CJexXSingleStringMap::Join(const std::string &separator) const {
  std::string joined;
  try {
    for (const std::string &text : m_Set) joined.append(text).append(separator);
  } catch (const std::bad_alloc &) {
    joined.clear();
  }
  return joined;
}

bool CJexXSingleStringMap::CopyFrom(CJexXSingleStringMap &other) {
  // Copying onto itself would clear the very set being walked, so this case only resets the
  // cursor.
  if (&other == this) {
    First();
    return true;
  }
  Clear();
  for (other.First(); !other.IsEnd(); other.Next())
    if (!Add(other.m_Cursor->c_str())) return false;
  other.First();
  First();
  return true;
}

void CJexXSingleStringMap::First() { m_Cursor = m_Set.begin(); }

bool CJexXSingleStringMap::IsEnd() const { return m_Cursor == m_Set.end(); }

void CJexXSingleStringMap::Next() {
  if (m_Cursor != m_Set.end()) ++m_Cursor;
}

std::string CJexXSingleStringMap::GetCurrent() const { return IsEnd() ? std::string() : *m_Cursor; }

bool CJexXIdMap::Add(int64_t id) {
  try {
    emplace(id, id);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool CJexXIdMap::AddIds(const CJexXArray<int64_t> &ids) {
  for (int i = 0; i < ids.GetCount(); ++i)
    if (!Add(ids.Get(i))) return false;
  return true;
}

bool CJexXIdMap::GetIds(CJexXArray<int64_t> &ids) const {
  ids.Clear();
  for (const auto &entry : *this)
    if (!ids.Add(entry.first)) return false;
  return true;
}

bool CJexXIdMap::CopyFrom(bool append, const CJexXIdMap &other) {
  if (&other == this) return true;
  if (!append) clear();
  for (const auto &entry : other)
    if (!Add(entry.first)) return false;
  return true;
}
