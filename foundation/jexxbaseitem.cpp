/*
 * Implements the out-of-line parts of the record mixins: the date-time text, the user-name check,
 * the default virtuals of the base record, bit-set attributes, the purview and role-id fields, the
 * blob field and the contact and password parts. A blob goes from its stream through LZW
 * compression and Base64 into XML text. It comes back through a stream whose buffer is capped at
 * kBlobMaxBytes. To and from a database it moves as raw bytes through CJexXDbBlobField and
 * CJexXDbBlobParam. The password set handles its two text bases before its two blobs, in the
 * attribute order its header lists.
 */
#include "foundation/jexxbaseitem.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <string_view>

#include "foundation/jexxbase64.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxutf16.h"
#include "platform/errortext.h"

namespace {

// Day 0 of every date-time value, so 1.5 is 1899-12-31 12:00:00.
constexpr std::chrono::sys_days kDateTimeEpoch = std::chrono::year{1899} / std::chrono::December / 30;
constexpr int64_t kMillisPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;
// Valid bit numbers are 0 .. 63, the width of the uint64_t bit set; shifting by more is undefined.
constexpr int kAttributeBits = 64;
constexpr int kBlobCompressionMode = 0;

// The characters a user name must not hold, in the order its message lists them.
constexpr std::string_view kUserNameForbidden = "%<>?*+~,\"'^&/\\";

// Returned by the base GetText and GetSecondText.
constexpr const char *kNullText = "<null>";

// A stream whose buffer never grows beyond kBlobMaxBytes: its writes fail instead, so an
// expansion into it stops there.
class CBoundedBlobStream : public CJexXSerializationStream {
 public:
  // The cap applies to every request, so a write that would need more than kBlobMaxBytes fails
  // instead of growing the buffer.
  void *Realloc(void *block, std::size_t size) override {
    return size > kBlobMaxBytes ? nullptr : CJexXSerializationStream::Realloc(block, size);
  }
  void *Alloc(std::size_t size) override {
    return size > kBlobMaxBytes ? nullptr : CJexXSerializationStream::Alloc(size);
  }
};

}  // namespace

std::string DateTimeToText(double value) {
  // NaN, infinities and far-off values are rejected before the cast to int64_t, which would be
  // undefined for them; the bounds lie one day outside the range because trunc moves toward zero.
  if (!std::isfinite(value) || value <= static_cast<double>(kFirstDay - 1) ||
      value >= static_cast<double>(kLastDay + 1))
    return std::string();
  // The whole part is the day; the fraction, also of a negative number, the time of that day.
  int64_t day = static_cast<int64_t>(std::trunc(value));
  // The fraction is taken as absolute: -1.25 gives day -1 and 21600000 ms, so "1899-12-29
  // 06:00:00".
  int64_t millis = std::llround(std::fabs(value - static_cast<double>(day)) * kMillisPerDay);
  // Rounding can reach a full day: 5.9999999999 gives 86400000 ms, carried to day 6 at 00:00:00.
  if (millis >= kMillisPerDay) {
    millis -= kMillisPerDay;
    ++day;
  }
  // Checked again after the carry, which can push kLastDay one day past the range.
  if (day < kFirstDay || day > kLastDay) return std::string();
  const std::chrono::year_month_day date{kDateTimeEpoch + std::chrono::days{day}};
  // Milliseconds are cut, not rounded: 45296999 ms gives 45296 s, "12:34:56".
  const int64_t seconds = millis / 1000;
  char text[32];
  // The range check keeps the year to four digits, so the 19 characters fit the buffer.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

bool ValidateUserName(const std::string &name, int maxLength, std::string *error) {
  if (name.empty()) {
    platform::SetError(error, GetLanguageText("CJexXBaseItem->User name can't be empty."));
    return false;
  }
  // Counted in UTF-16 code units, not bytes; a negative maxLength counts as 0, so every non-empty
  // name then fails.
  if (GetUtf16Length(name) > static_cast<std::size_t>(maxLength < 0 ? 0 : maxLength)) {
    platform::SetError(error,
                       FormatLanguageText("CJexXBaseItem->User name character size must less than %d.", maxLength));
    return false;
  }
  // A byte-wise search: any single byte from the forbidden set rejects the name.
  if (name.find_first_of(kUserNameForbidden) != std::string::npos) {
    platform::SetError(error, FormatLanguageText("CJexXBaseItem->User name can't include character(s) involved in [%s].",
                                                 std::string(kUserNameForbidden)));
    return false;
  }
  // Success empties the error so that no earlier reason stays behind.
  platform::SetError(error, std::string());
  return true;
}

std::string CJexXBaseItem::GetText() const { return kNullText; }
std::string CJexXBaseItem::GetContent() const { return std::string(); }
int64_t CJexXBaseItem::GetId() const { return -1; }
std::string CJexXBaseItem::GetSecondText() const { return kNullText; }
std::string CJexXBaseItem::GetSecondContent() const { return std::string(); }
// The base record gives no copy; records that support Clone override it.
CJexXBaseItem *CJexXBaseItem::Clone() { return nullptr; }
CJexXBaseItem::~CJexXBaseItem() = default;

// A created value of 0 gives "1899-12-30 00:00:00".
void CJexXBaseCreatedItem::GetText(std::string &text) const { text = DateTimeToText(m_Created); }

void CJexXBaseAttributesItem::SetAttribute(int bit, bool flag) {
  if (bit < 0 || bit >= kAttributeBits) return;
  const uint64_t mask = uint64_t{1} << bit;
  // With bit 1 and flag true, attributes 1 become 3; with flag false, 3 becomes 1.
  m_Attributes = flag ? m_Attributes | mask : m_Attributes & ~mask;
}

bool CJexXBaseAttributesItem::IsAttributeSet(int bit, uint64_t value) {
  return bit >= 0 && bit < kAttributeBits && (value & (uint64_t{1} << bit)) != 0;
}

CJexXBaseStringPurviewsItem::~CJexXBaseStringPurviewsItem() = default;

bool CJexXBaseStringPurviewsItem::WriteToXml(tinyxml2::XMLElement *element) const {
  (void)CJexXTinyXmlDoc::SetAttributeText(element, kAttributeName, m_Purviews);  // a field writer reports true
  return true;
}

bool CJexXBaseStringPurviewsItem::ReadFromXml(tinyxml2::XMLElement *element) {
  m_Purviews = CJexXTinyXmlDoc::GetAttributeText(element, kAttributeName);
  return true;
}

bool CJexXBaseStringPurviewsItem::GetPurviews(CJexXSingleStringMap &purviews) const {
  return purviews.AddFromText(m_Purviews, false);
}

CJexXBaseIdRolesItem::~CJexXBaseIdRolesItem() = default;

bool CJexXBaseIdRolesItem::WriteToXml(tinyxml2::XMLElement *element) const {
  CJexXArray<int64_t> ids;
  // The ids are gathered first; if that fails, nothing is written.
  return m_RoleIds.GetIds(ids) && CJexXTinyXmlDoc::SetAttributeIds(element, kAttributeName, ids, nullptr);
}

bool CJexXBaseIdRolesItem::ReadFromXml(tinyxml2::XMLElement *element) {
  CJexXArray<int64_t> ids;
  CJexXTinyXmlDoc::GetAttributeIds(element, kAttributeName, ids);
  // Cleared after the read so that no old id survives, even when the attribute is missing.
  m_RoleIds.clear();
  // A field reader reports true; only a lack of memory can cut the set short.
  (void)m_RoleIds.AddIds(ids);
  return true;
}

bool CJexXBaseIdRolesItem::CopyFrom(const CJexXBaseIdRolesItem &other) {
  // A self-copy is done at once, before the set would copy onto itself.
  return this == &other || m_RoleIds.CopyFrom(false, other.m_RoleIds);
}

CJexXBaseBlobDataItem::~CJexXBaseBlobDataItem() = default;

bool CJexXBaseBlobDataItem::EnsureStream() {
  // The nothrow new turns a lack of memory into a null stream instead of an exception.
  if (!m_Stream) m_Stream.reset(new (std::nothrow) CJexXSerializationStream());
  return m_Stream != nullptr;
}

bool CJexXBaseBlobDataItem::WriteToXml(tinyxml2::XMLElement *element, const std::string &name) const {
  if (element == nullptr) return false;
  std::string text;
  // No stream, or an empty one, still writes the empty text.
  if (m_Stream && m_Stream->GetSize() > 0) {
    CJexXSerializationStream container, coded;
    if (!LzwCompressStream(m_Stream.get(), &container, nullptr, kBlobCompressionMode, nullptr) ||
        !Base64EncodeStream(true, &container, false, nullptr, &coded) || !coded.GetText(text))
      return false;
  }
  return name.empty() ? CJexXTinyXmlDoc::SetElementText(element, text)
                      : CJexXTinyXmlDoc::SetAttributeText(element, name.c_str(), text);
}

bool CJexXBaseBlobDataItem::ReadFromXml(tinyxml2::XMLElement *element, const std::string &name) {
  // Dropped first, so every false return below leaves the blob without a stream.
  DeleteStream();
  std::string text;
  if (name.empty()) {
    if (!CJexXTinyXmlDoc::HasElementText(element)) return true;
    if (!CJexXTinyXmlDoc::GetElementText(element, text)) return false;
    if (text.empty()) return true;
  } else {
    // A missing or empty attribute reaches the text.empty() test below and returns false.
    text = CJexXTinyXmlDoc::GetAttributeText(element, name.c_str());
  }
  CJexXSerializationStream coded, container;
  // Expanding into the capped stream makes an oversized container fail here instead of allocating
  // without limit.
  std::unique_ptr<CBoundedBlobStream> data(new (std::nothrow) CBoundedBlobStream());
  if (data == nullptr || text.empty() || !coded.WriteUtf8(text) || !Base64DecodeStream(&coded, &container, nullptr) ||
      !LzwDecompressStream(&container, data.get(), nullptr, nullptr))
    return false;
  // Installed only after the whole decode succeeded; the cap stays with the stream for later
  // writes.
  m_Stream = std::move(data);
  return true;
}

bool CJexXBaseBlobDataItem::CopyFrom(const CJexXBaseBlobDataItem &other) {
  if (this == &other) return true;
  if (!other.m_Stream) {
    DeleteStream();
    return true;
  }
  // An existing stream is reused, keeping its kind and cap.
  return EnsureStream() && m_Stream->CopyFrom(*other.m_Stream);
}

bool CJexXBaseBlobDataItem::ReadFromField(const CJexXDbBlobField &field, std::string *error) {
  // Emptying the existing stream keeps its object instead of making a new one.
  if (m_Stream)
    m_Stream->Clear();
  else if (!EnsureStream()) {
    if (error != nullptr) *error = "Memory not enough.";
    return false;
  }
  const uint8_t *bytes = nullptr;
  uint32_t size = 0;
  if (!field.GetBlobBytes(&bytes, &size, error)) return false;
  // The stream stays, empty, so WriteToParam later binds an empty blob, not NULL.
  if (size == 0) return true;
  // A short write is undone, so no partial blob remains.
  if (m_Stream->Write(bytes, size) != size) {
    m_Stream->Clear();
    if (error != nullptr) *error = "Memory not enough.";
    return false;
  }
  return true;
}

bool CJexXBaseBlobDataItem::WriteToParam(CJexXDbBlobParam &param, std::string *error) const {
  // A blob without a stream binds NULL; an empty stream binds an empty blob.
  if (!m_Stream) return param.SetBlobNull(error);
  return param.SetBlobBytes(m_Stream->GetBuffer(), m_Stream->GetSize(), error);
}

CJexXBaseParametersItem::~CJexXBaseParametersItem() = default;

CJexXBaseContactInfoItem::~CJexXBaseContactInfoItem() = default;

bool CJexXBaseContactInfoItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXBaseContactInfoItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

void CJexXBaseContactInfoItem::GetText(std::string &text) const {
  // Delivery address and Alipay are left out; with all ten texts empty the result is nine blanks.
  text = m_Addr + " " + m_Tel + " " + m_Fax + " " + m_Mobile + " " + m_Email + " " + m_Homepage + " " + m_Weixin + " " +
         m_QQ + " " + m_IM + " " + m_Postcode;
}

void CJexXBaseContactInfoItem::GetContent(std::string &text) const { text.clear(); }

// Each contact part is assigned in the order of Fields.
void CJexXBaseContactInfoItem::CopyFrom(const CJexXBaseContactInfoItem &other) { Fields::Copy(*this, &other); }

CJexXBasePasswordSetsItem::~CJexXBasePasswordSetsItem() = default;

bool CJexXBasePasswordSetsItem::WriteToXml(tinyxml2::XMLElement *element) const {
  // The base results are not checked; these field writers report true.
  CJexXBasePasswordItem::WriteToXml(element);
  CJexXBaseICCardPasswordItem::WriteToXml(element);
  // A blob that cannot be written is left out; the record is still written.
  (void)m_FingerprintPassword.WriteToXml(element, kFingerprintAttribute);
  (void)m_IrisPassword.WriteToXml(element, kIrisAttribute);
  return true;
}

bool CJexXBasePasswordSetsItem::ReadFromXml(tinyxml2::XMLElement *element) {
  CJexXBasePasswordItem::ReadFromXml(element);
  CJexXBaseICCardPasswordItem::ReadFromXml(element);
  // False for a missing blob attribute, which most users have: the blob is then empty.
  (void)m_FingerprintPassword.ReadFromXml(element, kFingerprintAttribute);
  (void)m_IrisPassword.ReadFromXml(element, kIrisAttribute);
  return true;
}

bool CJexXBasePasswordSetsItem::CopyFrom(const CJexXBasePasswordSetsItem &other) {
  m_Password = other.m_Password;
  m_ICCardPassword = other.m_ICCardPassword;
  // The fingerprint result is held so that the iris copy below still runs when the fingerprint
  // copy fails.
  const bool fingerprint = m_FingerprintPassword.CopyFrom(other.m_FingerprintPassword);
  return m_IrisPassword.CopyFrom(other.m_IrisPassword) && fingerprint;
}
