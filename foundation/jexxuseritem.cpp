/*
 * Holds the user-database records and the purview tables they draw on. Each of the eight purview
 * tables becomes one group numbered 2 to 9, and GetPurviewGroupNames maps a group number to its
 * table. CJexXUserItem builds its purviews text from those groups by appending each name with a
 * trailing ";". The user, role, log and word records pass XML writing, reading and copying to the
 * Fields list declared in their classes. The log record turns its numeric type into translated
 * text through a fixed table.
 */
#include "foundation/jexxuseritem.h"

#include <iterator>
#include <new>

#include "foundation/jexxlocale.h"
#include "platform/errortext.h"

namespace {

// Ends each name in a user's purviews text and joins the all_purviews set when it is written.
constexpr const char *kPurviewSeparator = ";";

const char *const kBasePurviews[] = {"$CONTACTS", "$MESSAGE", "$CALLINGCARDS", "$ALARM", "$FILE"};
const char *const kAdministrationPurviews[] = {
    "$USR",          "$SYSINFO",      "$SET",           "$BUSINESSTYPES",     "$MBRTYPES",          "$PROFESSIONS",
    "$REGION",       "$USRLOGS",      "$SYSOPTIONS",    "$EDUCATIONALS",      "$POSITIONALTITLES",  "$JOBS",
    "$PRODUCTUNITS", "$PRODUCTSIZES", "$PRODUCTCOLORS", "$PRODUCTCLASSTYPES", "$SETTLEMENTMETHODS", "$USERROLES"};
const char *const kSellingPurviews[] = {"$SELL",      "$SELLCONTRACT",        "$CUSTOMERINVOICESHEETS",
                                        "$SCORELOGS", "$CUSTOMERQUOTESHEETS", "$CUSTOMERCHECKBILLSHEETS"};
const char *const kPurchasingPurviews[] = {"$PURCHASE",
                                           "$PURCHASECONTRACT",
                                           "$SUPPLYERINVOICESHEETS",
                                           "$SUPPLYERQUOTESHEETS",
                                           "$SUPPLYERCHECKBILLSHEETS",
                                           "$ROLLBACKINSHEETSTEP",
                                           "$INSHEETCREATED",
                                           "$REVIEWINSHEET",
                                           "$DELIVERYINSHEET",
                                           "$SIGNEDINSHEET",
                                           "$INSHEETGOODSEXAMINED",
                                           "$INSHEETINSTORAGE",
                                           "$INSHEETPRINTED",
                                           "$INSHEETAUDITED",
                                           "$INSHEETPOSTED"};
const char *const kStoragePurviews[] = {"$STORAGE", "$MOVESHEETS", "$CHECKSHEETS", "$CHECKPRICESHEETS",
                                        "$PRODUCTSERIALS"};
const char *const kManufacturePurviews[] = {"$ASSEMBLY", "$DISASSEMBLY"};
const char *const kManagementPurviews[] = {
    "$DPT",        "$PRODUCTS",   "$ACCESSORIES",   "$CUSTOMERS", "$SUPPLIES",     "$EMPLOYEES",  "$WAGES",
    "$PROMOTIONS", "$DAILYTIMES", "$PRODUCTPRINTS", "$RANKINGS",  "$CARRAYFOWARD", "$PROFITLOSS", "$BALANCE",
    "$BULLET",     "$SETAWARD",   "$AWARD",         "$AWARDLOGS", "$WAGEDEFINES",  "$VOUCHERS",   "$BATCHUPDATESHEETS"};
const char *const kFinancePurviews[] = {"$SUBJECT", "$FINANCE", "$SUBJECTLOGS"};

// One table as a pointer and a count, so that tables of different lengths can sit in a single
// constexpr array.
struct PurviewGroup {
  const char *const *names;
  int count;
};

template <std::size_t N>
constexpr PurviewGroup Group(const char *const (&names)[N]) {
  return {names, static_cast<int>(N)};
}

// Groups 2 to 9, in that order.
constexpr PurviewGroup kPurviewGroups[] = {
    Group(kBasePurviews),    Group(kAdministrationPurviews), Group(kSellingPurviews),    Group(kPurchasingPurviews),
    Group(kStoragePurviews), Group(kManufacturePurviews),    Group(kManagementPurviews), Group(kFinancePurviews)};
// Ties the array to the group range: a group number without a table, or a table without a number,
// fails to compile.
static_assert(std::size(kPurviewGroups) == kPurviewGroupLast - kPurviewGroupFirst + 1);

// The log type texts; index 0 is every type outside 1 .. 5.
constexpr const char *kLogTypeTexts[] = {"CJexXBaseItem.LoginType->Unknown",     "CJexXBaseItem.LoginType->Login",
                                         "CJexXBaseItem.LoginType->Logout",      "CJexXBaseItem.LoginType->Warning",
                                         "CJexXBaseItem.LoginType->Exclamation", "CJexXBaseItem.LoginType->Error"};

}  // namespace

// Group 2 maps to index 0 (kBasePurviews, count 5) and group 9 to index 7 (kFinancePurviews, count
// 3). Outside 2 to 9 it sets count to 0, so a caller that loops up to count does nothing.
const char *const *GetPurviewGroupNames(int group, int &count) {
  if (group < kPurviewGroupFirst || group > kPurviewGroupLast) {
    count = 0;
    return nullptr;
  }
  const PurviewGroup &found = kPurviewGroups[group - kPurviewGroupFirst];
  count = found.count;
  return found.names;
}

// An empty set writes no attribute. The result of SetAttributeText is discarded, so the method
// always returns true.
bool CJexXAllPurviewsField::WriteToXml(tinyxml2::XMLElement *element) const {
  if (!m_AllPurviews.IsEmpty())
    (void)CJexXTinyXmlDoc::SetAttributeText(element, kAttributeName, m_AllPurviews.Join(kPurviewSeparator));
  return true;
}

bool CJexXAllPurviewsField::ReadFromXml(tinyxml2::XMLElement *element) {
  // Returns whatever AddFromText reports for the attribute text.
  return m_AllPurviews.AddFromText(CJexXTinyXmlDoc::GetAttributeText(element, kAttributeName), false);
}

bool CJexXAllPurviewsField::CopyFrom(const CJexXAllPurviewsField &other) {
  // Copying onto itself returns true without touching the set.
  return this == &other || m_AllPurviews.CopyFrom(other.m_AllPurviews);
}

// Sets bit 0 so that a new user passes CheckEnabled.
CJexXUserItem::CJexXUserItem() { SetAttribute(0, true); }

CJexXUserItem::~CJexXUserItem() = default;

// A failed copy deletes the new record and returns null. A failed allocation also yields null,
// because copy is null and nothing is copied.
CJexXBaseItem *CJexXUserItem::Clone() {
  CJexXUserItem *copy = new (std::nothrow) CJexXUserItem();
  if (copy != nullptr && !copy->CopyFrom(this)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// Writing, reading and copying all go through the Fields list, so a base part is handled only if
// that list names it.
bool CJexXUserItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXUserItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXUserItem::CopyFrom(CJexXUserItem *other) { return Fields::Copy(*this, other); }

// Clears first, so the text ends up holding only the names of groups 2 to 9 in table order.
void CJexXUserItem::ResetPurviews() {
  m_Purviews.clear();
  for (int group = kPurviewGroupFirst; group <= kPurviewGroupLast; ++group) AddPurviewNames(group);
}

// Group 1 replaces the whole purviews text; any other number only appends to it.
void CJexXUserItem::AddPurviewGroup(int group) {
  if (group == kPurviewGroupAll)
    ResetPurviews();
  else
    AddPurviewNames(group);
}

// An unknown group gives count 0, so nothing is appended. Each entry is the name plus ";", and it
// is appended only when that exact text is found nowhere in m_Purviews. For example, "$SELL;" is
// not found inside "$SELLCONTRACT;".
void CJexXUserItem::AddPurviewNames(int group) {
  int count = 0;
  const char *const *names = GetPurviewGroupNames(group, count);
  for (int i = 0; i < count; ++i) {
    const std::string entry = std::string(names[i]) + kPurviewSeparator;
    if (m_Purviews.find(entry) == std::string::npos) m_Purviews += entry;
  }
}

bool CJexXUserItem::ValidateUserName(std::string *error) {
  // The global qualifier calls the free function, not this member, which would otherwise call
  // itself.
  return ::ValidateUserName(m_Username, kUserNameMaxLength, error);
}

bool CJexXUserItem::CheckEnabled(std::string *error) const {
  if (IsAttributeSet(0, m_Attributes)) return true;
  // Formats the user name into the translated message that is passed to the caller.
  platform::SetError(error, FormatLanguageText("CJexXBaseItem->The user %s is disabled.", m_Username));
  return false;
}

// Sets bit 0 so that new roles start enabled.
CJexXRoleItem::CJexXRoleItem() { SetAttribute(0, true); }

CJexXRoleItem::~CJexXRoleItem() = default;

bool CJexXRoleItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXRoleItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXRoleItem::CopyFrom(CJexXRoleItem *other) { return Fields::Copy(*this, other); }

bool CJexXRoleItem::Validate(std::string *error) {
  // Only an empty name fails; on success error is left as it is.
  if (!m_Name.empty()) return true;
  platform::SetError(error, GetLanguageText("CJexXBaseItem->The role name can't be empty."));
  return false;
}

CJexXLogItem::CJexXLogItem() = default;

CJexXLogItem::~CJexXLogItem() = default;

std::string CJexXLogItem::GetText() const {
  std::string created, type;
  CJexXBaseCreatedItem::GetText(created);
  GetLoginTypeText(type);
  // The parts are joined with single spaces, and an empty part still keeps its surrounding spaces.
  return m_Ip + " " + created + " " + type + " " + m_Username;
}

std::string CJexXLogItem::GetContent() const { return m_Content; }

bool CJexXLogItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXLogItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXLogItem::CopyFrom(CJexXLogItem *other) { return Fields::Copy(*this, other); }

void CJexXLogItem::GetLoginTypeText(std::string &text) const {
  // Keeps the array index in range. Type 3 gives index 3, the Warning text; type 0 or 7 gives
  // index 0, the Unknown text.
  const bool known = m_Type >= kLogin && m_Type <= kError;
  text = GetLanguageText(kLogTypeTexts[known ? m_Type : 0]);
}

CJexXWordItem::~CJexXWordItem() = default;

// Like the other records, the word record passes writing, reading and copying to its Fields list.
bool CJexXWordItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXWordItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXWordItem::CopyFrom(CJexXWordItem *other) { return Fields::Copy(*this, other); }
