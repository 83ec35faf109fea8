/*
 * Reads and writes a search description on an XML element: keywords and sort type as attributes,
 * the attribute conditions in one child element with a child per condition, and the pager's
 * attributes beside them. CJexXAttributeIndexSets owns its conditions, so reading and copying
 * first delete the old ones.
 */
#include "foundation/jexxsearchcondition.h"

#include <new>

#include "foundation/jexxtinyxmldoc.h"

namespace {

// Element and attribute names of the wire form; writer and reader share them.
constexpr const char *kSetsElement = "attribute_index_sets";
constexpr const char *kConditionElement = "i";
constexpr const char *kCombineTypeAttribute = "combine_type";
constexpr const char *kKeywordsTypeAttribute = "keywords_type";
constexpr const char *kKeywordsAttribute = "keywords";
constexpr const char *kSortTypeAttribute = "sort_type";

}  // namespace

CJexXAttributeIndexSet::~CJexXAttributeIndexSet() = default;

CJexXAttributeIndexSet *CJexXAttributeIndexSet::Clone() {
  // Copies through CopyFrom and its field list; null, with nothing copied, when memory runs out.
  CJexXAttributeIndexSet *copy = new (std::nothrow) CJexXAttributeIndexSet();
  if (copy != nullptr) copy->CopyFrom(this);
  return copy;
}

bool CJexXAttributeIndexSet::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXAttributeIndexSet::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXAttributeIndexSet::CopyFrom(CJexXAttributeIndexSet *other) { return Fields::Copy(*this, other); }

CJexXAttributeIndexSets::~CJexXAttributeIndexSets() { Clear(); }

bool CJexXAttributeIndexSets::AddCondition(int32_t index, bool value) {
  auto *condition = new (std::nothrow) CJexXAttributeIndexSet();
  // One delete covers both failures: it is a no-op on null, and a condition the array refused is
  // still ours.
  if (condition == nullptr || !m_Conditions.Add(condition)) {
    delete condition;
    return false;
  }
  // The array holds the pointer, so setting the fields after Add still reaches the stored
  // condition.
  condition->m_Index = index;
  condition->m_Value = value;
  return true;
}

bool CJexXAttributeIndexSets::WriteToXml(tinyxml2::XMLElement *parent) const {
  tinyxml2::XMLElement *sets = CJexXTinyXmlDoc::AddChildElement(parent, kSetsElement);
  // Null here is the only false this returns.
  if (sets == nullptr) return false;
  // Past the element itself only a lack of memory can fail, which leaves a part out.
  for (int i = 0; i < m_Conditions.GetCount(); ++i)
    m_Conditions.Get(i)->WriteToXml(CJexXTinyXmlDoc::AddChildElement(sets, kConditionElement));
  (void)CJexXTinyXmlDoc::SetAttributeInt(sets, kCombineTypeAttribute, m_CombineType);
  return true;
}

bool CJexXAttributeIndexSets::ReadFromXml(tinyxml2::XMLElement *parent) {
  // The old conditions go and the combine type resets first, so a missing element leaves none and
  // 0.
  Clear();
  m_CombineType = kCombineAll;
  tinyxml2::XMLElement *sets = CJexXTinyXmlDoc::FindChildElement(parent, true, kSetsElement);
  if (sets == nullptr) return true;
  for (tinyxml2::XMLElement *child = sets->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    CJexXAttributeIndexSet *condition = new (std::nothrow) CJexXAttributeIndexSet();
    if (condition == nullptr) return false;
    // Its result is not checked; missing attributes take the field defaults, "value" false.
    condition->ReadFromXml(child);
    if (!m_Conditions.Add(condition)) {
      delete condition;
      return false;
    }
  }
  // Read last, so a failure in the loop leaves the combine type at 0.
  m_CombineType = CJexXTinyXmlDoc::GetAttributeInt(sets, kCombineTypeAttribute, kCombineAll);
  return true;
}

bool CJexXAttributeIndexSets::CopyFrom(CJexXAttributeIndexSets *other) {
  // Without this check Clear would delete the source's conditions before they are cloned.
  if (other == this) return true;
  Clear();
  // A null source only clears the conditions.
  if (other == nullptr) return true;
  for (int i = 0; i < other->m_Conditions.GetCount(); ++i) {
    CJexXAttributeIndexSet *clone = other->m_Conditions.Get(i)->Clone();
    if (clone == nullptr) return false;
    if (!m_Conditions.Add(clone)) {
      delete clone;
      return false;
    }
  }
  // Copied only once every clone is in.
  m_CombineType = other->m_CombineType;
  return true;
}

CJexXSearchCondition::~CJexXSearchCondition() = default;

// Reports true as every record does: a null element or a lack of memory leaves parts out.
bool CJexXSearchCondition::WriteToXml(tinyxml2::XMLElement *element) const {
  (void)CJexXTinyXmlDoc::SetAttributeInt(element, kKeywordsTypeAttribute, m_KeywordsType);
  (void)CJexXTinyXmlDoc::SetAttributeText(element, kKeywordsAttribute, m_Keywords);
  (void)CJexXTinyXmlDoc::SetAttributeInt(element, kSortTypeAttribute, m_SortType);
  (void)m_AttributeIndexSets.WriteToXml(element);
  // The pager writes its four attributes onto the same element, not onto a child.
  m_Pager.WriteToXml(element);
  return true;
}

bool CJexXSearchCondition::ReadFromXml(tinyxml2::XMLElement *element) {
  m_KeywordsType = CJexXTinyXmlDoc::GetAttributeInt(element, kKeywordsTypeAttribute, 0);
  m_Keywords = CJexXTinyXmlDoc::GetAttributeText(element, kKeywordsAttribute);
  (void)m_AttributeIndexSets.ReadFromXml(element);  // true as above: out of memory, fewer conditions
  m_Pager.ReadFromXml(element);
  m_SortType = CJexXTinyXmlDoc::GetAttributeInt(element, kSortTypeAttribute, kSortNone);
  return true;
}
