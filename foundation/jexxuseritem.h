// The user-database records: users with their purviews, roles, log entries, and the
// dictionary word record. A purview is a permission named by a text that begins with "$";
// a purviews text holds purview names each followed by ";".
//
// Records are plain values used by one thread at a time. Their writers and readers always
// return true: the results of their blob and role-id parts are not passed on.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

#include "foundation/jexxbaseitem.h"

// Purview groups: 1 is every group, 2 to 9 the groups of the purview table.
inline constexpr int kPurviewGroupAll = 1;
inline constexpr int kPurviewGroupFirst = 2;
inline constexpr int kPurviewGroupLast = 9;

// The purview names of a group, in table order, each with its leading "$"; null for a
// number outside 2 .. 9.
const char *const *GetPurviewGroupNames(int group, int &count);

// The effective purviews of a user, "all_purviews": every purview of the set ascending,
// each followed by ";". Written only when the set is not empty; read up to the first empty
// entry (a missing attribute leaves the set empty).
class CJexXAllPurviewsField {
 public:
  static constexpr const char *kAttributeName = "all_purviews";
  bool WriteToXml(tinyxml2::XMLElement *element) const;
  [[nodiscard]] bool ReadFromXml(tinyxml2::XMLElement *element);
  // False when memory runs out.
  [[nodiscard]] bool CopyFrom(const CJexXAllPurviewsField &other);

  // mutable: copying walks the source set's cursor, which is no part of its value.
  mutable CJexXSingleStringMap m_AllPurviews;
};

class CJexXUserItem : public CJexXBaseItem,
                      public CJexXBaseIdItem,
                      public CJexXBaseUsernameItem,
                      public CJexXBasePasswordSetsItem,
                      public CJexXBaseRealnameItem,
                      public CJexXBaseNicknameItem,
                      public CJexXBaseCitizenIDItem,
                      public CJexXBaseBirthdayItem,
                      public CJexXBaseValidityItem,
                      public CJexXBaseContactInfoItem,
                      public CJexXBaseIpItem,
                      public CJexXBaseCreatedItem,
                      public CJexXBaseAttributesItem,
                      public CJexXBaseIdRolesItem,
                      public CJexXBaseStringPurviewsItem,
                      public CJexXBaseRemarkItem,
                      public CJexXAllPurviewsField {
 public:
  // The attributes of a user, in writing order.
  using Fields = CJexXItemFields<CJexXBaseIdItem, CJexXBaseUsernameItem, CJexXBaseRealnameItem, CJexXBaseNicknameItem,
                                 CJexXBaseBirthdayItem, CJexXBaseValidityItem, CJexXBaseContactInfoItem,
                                 CJexXBaseCitizenIDItem, CJexXBaseIpItem, CJexXBaseCreatedItem, CJexXBaseAttributesItem,
                                 CJexXBaseRemarkItem, CJexXBaseIdRolesItem, CJexXBaseStringPurviewsItem,
                                 CJexXBasePasswordSetsItem, CJexXAllPurviewsField>;

  // id -1, texts empty, dates 0, no blobs, no roles, no purviews, enabled (bit 0).
  CJexXUserItem();
  ~CJexXUserItem() override;

  using CJexXBaseItem::GetContent;
  using CJexXBaseItem::GetText;

  // A new plain user record holding a copy of this one (also of a forwarding user); null
  // when memory runs out.
  CJexXBaseItem *Clone() override;
  // Also overrides the contact-info part's writer and reader: through either, the whole
  // record is written or read. True.
  virtual bool WriteToXml(tinyxml2::XMLElement *element) const override;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element) override;
  // Copies every field, the role set, both blobs and the effective purviews. True.
  virtual bool CopyFrom(CJexXUserItem *other);
  // Purviews text := every purview of groups 2 to 9.
  virtual void ResetPurviews();
  // Group 1: ResetPurviews; 2 to 9: appends each name of the group that the purviews text
  // does not hold yet (the whole name with its ";"); any other number: nothing.
  virtual void AddPurviewGroup(int group);
  // ValidateUserName of the user name with kUserNameMaxLength.
  [[nodiscard]] virtual bool ValidateUserName(std::string *error);

  // True when bit 0 of "attributes" is set; else false with "The user %s is disabled.".
  [[nodiscard]] bool CheckEnabled(std::string *error) const;

 private:
  void AddPurviewNames(int group);
};

class CJexXRoleItem : public CJexXBaseItem,
                      public CJexXBaseIdItem,
                      public CJexXBaseNameItem,
                      public CJexXBaseSortNumItem,
                      public CJexXBaseStringPurviewsItem,
                      public CJexXBaseAttributesItem,
                      public CJexXBaseCreatedItem,
                      public CJexXBaseRemarkItem {
 public:
  using Fields = CJexXItemFields<CJexXBaseIdItem, CJexXBaseNameItem, CJexXBaseSortNumItem, CJexXBaseStringPurviewsItem,
                                 CJexXBaseAttributesItem, CJexXBaseCreatedItem, CJexXBaseRemarkItem>;

  // id -1, name empty, sort number 0, no purviews, enabled (bit 0), created 0.
  CJexXRoleItem();
  ~CJexXRoleItem() override;

  using CJexXBaseItem::GetText;

  virtual bool WriteToXml(tinyxml2::XMLElement *element) const;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element);
  virtual bool CopyFrom(CJexXRoleItem *other);
  // False with "The role name can't be empty." for an empty name; error untouched otherwise.
  [[nodiscard]] virtual bool Validate(std::string *error);
};

class CJexXLogItem : public CJexXBaseItem,
                     public CJexXBaseIdItem,
                     public CJexXBaseUserIdItem,
                     public CJexXBaseTypeItem,
                     public CJexXBaseUsernameItem,
                     public CJexXBaseCreatedItem,
                     public CJexXBaseContentItem,
                     public CJexXBaseIpItem {
 public:
  using Fields = CJexXItemFields<CJexXBaseIdItem, CJexXBaseUserIdItem, CJexXBaseTypeItem, CJexXBaseUsernameItem,
                                 CJexXBaseCreatedItem, CJexXBaseContentItem, CJexXBaseIpItem>;

  // Log types.
  static constexpr int kLogin = 1;
  static constexpr int kLogout = 2;
  static constexpr int kWarning = 3;
  static constexpr int kExclamation = 4;
  static constexpr int kError = 5;

  // id -1, user id -1, type 0, texts empty, created 0.
  CJexXLogItem();
  ~CJexXLogItem() override;

  // "<ip> <created yyyy-mm-dd hh:nn:ss> <type text> <user name>".
  std::string GetText() const override;
  // The content text.
  std::string GetContent() const override;
  virtual bool WriteToXml(tinyxml2::XMLElement *element) const;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element);
  virtual bool CopyFrom(CJexXLogItem *other);

  // The translated name of the log type ("Unknown" for a type outside 1 .. 5).
  void GetLoginTypeText(std::string &text) const;
};

// The HTML hint of a dictionary word, "html_hint".
JEXX_FIELD_ITEM(CJexXWordHtmlHintField, CJexXTextField, HtmlHint, "html_hint", "");

// A dictionary word. Nothing in the system creates one; the search engine's word map only
// deletes what it holds.
class CJexXWordItem : public CJexXBaseIdItem,
                      public CJexXBaseWordItem,
                      public CJexXBaseCreatedItem,
                      public CJexXBaseHintItem,
                      public CJexXBaseUrlItem,
                      public CJexXBaseAttributesItem,
                      public CJexXWordHtmlHintField {
 public:
  using Fields = CJexXItemFields<CJexXBaseIdItem, CJexXBaseWordItem, CJexXBaseCreatedItem, CJexXBaseHintItem,
                                 CJexXBaseUrlItem, CJexXBaseAttributesItem, CJexXWordHtmlHintField>;

  CJexXWordItem() = default;
  CJexXWordItem(const CJexXWordItem &) = delete;
  CJexXWordItem &operator=(const CJexXWordItem &) = delete;
  virtual ~CJexXWordItem();
  virtual bool WriteToXml(tinyxml2::XMLElement *element) const;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element);
  virtual bool CopyFrom(CJexXWordItem *other);
};
