// The description of every list query, local or remote: free keywords, conditions on bits
// of the records' "attributes", a sort direction and a pager. It travels as attributes and
// one child element "attribute_index_sets" of a request element. Plain values, one thread
// at a time.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

#include "foundation/jexxbaseitem.h"
#include "foundation/jexxlist.h"
#include "foundation/jexxpager.h"

// Combine types of the attribute conditions.
inline constexpr int32_t kCombineAll = 0;  // and every value other than kCombineAny
inline constexpr int32_t kCombineAny = 1;

// Sort types: no direction, ascending, descending.
inline constexpr int32_t kSortNone = 0;
inline constexpr int32_t kSortAscending = 1;
inline constexpr int32_t kSortDescending = 2;

JEXX_FIELD_ITEM(CJexXAttributeIndexField, CJexXIntField, Index, "index", 0);
// Initially true; a missing "value" reads as false.
JEXX_FIELD_ITEM(CJexXAttributeValueField, CJexXBoolField, Value, "value", true);

// One condition: bit m_Index of "attributes" set (m_Value true) or clear (false).
class CJexXAttributeIndexSet : public CJexXAttributeIndexField, public CJexXAttributeValueField {
 public:
  using Fields = CJexXItemFields<CJexXAttributeIndexField, CJexXAttributeValueField>;

  CJexXAttributeIndexSet() = default;
  CJexXAttributeIndexSet(const CJexXAttributeIndexSet &) = delete;
  CJexXAttributeIndexSet &operator=(const CJexXAttributeIndexSet &) = delete;
  virtual ~CJexXAttributeIndexSet();
  // A new condition holding a copy (the caller owns it), or null when memory runs out.
  virtual CJexXAttributeIndexSet *Clone();
  // "index" and "value" on the element. True.
  virtual bool WriteToXml(tinyxml2::XMLElement *element) const;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element);
  virtual bool CopyFrom(CJexXAttributeIndexSet *other);
};

// The conditions of one search; it owns them.
class CJexXAttributeIndexSets {
 public:
  CJexXAttributeIndexSets() = default;
  CJexXAttributeIndexSets(const CJexXAttributeIndexSets &) = delete;
  CJexXAttributeIndexSets &operator=(const CJexXAttributeIndexSets &) = delete;
  // Deletes every condition.
  virtual ~CJexXAttributeIndexSets();
  // Appends "attribute_index_sets" to the parent (also without conditions), one child "i"
  // per condition, and "combine_type". True; false only for a null parent.
  [[nodiscard]] virtual bool WriteToXml(tinyxml2::XMLElement *parent) const;
  // Replaces the conditions by those of the parent's first child named exactly
  // "attribute_index_sets": one per child element whatever its name, then "combine_type".
  // No such child: no conditions, combine type 0, true. False when memory runs out; the
  // conditions read so far stay and the combine type is 0.
  [[nodiscard]] virtual bool ReadFromXml(tinyxml2::XMLElement *parent);
  // Replaces the conditions by clones of other's and copies the combine type. False when
  // memory runs out.
  [[nodiscard]] virtual bool CopyFrom(CJexXAttributeIndexSets *other);

  // Deletes every condition and empties the array.
  void Clear() { m_Conditions.DeleteAll(); }
  // Appends the condition "bit index set" (value true) or "clear" (false). False when memory
  // runs out; nothing is added then.
  [[nodiscard]] bool AddCondition(int32_t index, bool value);

  CJexXArray<CJexXAttributeIndexSet *> m_Conditions;  // owned
  int32_t m_CombineType = kCombineAll;
};

class CJexXSearchCondition {
 public:
  CJexXSearchCondition() = default;
  CJexXSearchCondition(const CJexXSearchCondition &) = delete;
  CJexXSearchCondition &operator=(const CJexXSearchCondition &) = delete;
  virtual ~CJexXSearchCondition();

  // "keywords_type", "keywords", "sort_type", the child "attribute_index_sets", then the
  // pager's attributes, on the element. True.
  bool WriteToXml(tinyxml2::XMLElement *element) const;
  // The same; a missing "sort_type" reads as 0 (no direction), although a new condition
  // has 1. True.
  bool ReadFromXml(tinyxml2::XMLElement *element);

  int32_t m_KeywordsType = 0;  // carried, not interpreted
  std::string m_Keywords;
  CJexXAttributeIndexSets m_AttributeIndexSets;
  CJexXPager m_Pager;
  int32_t m_SortType = kSortAscending;
};
