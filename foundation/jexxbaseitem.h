// The data-item model: every record of the system (user, role, log entry, forwarding, port
// mapping, dictionary word, supervised process) is composed, by multiple inheritance, of
// small field mixins. A mixin holds one value under a fixed XML attribute name and writes
// itself to, and reads itself from, an element of a CJexXTinyXmlDoc. A record names its
// mixins once, in a CJexXItemFields list, and that one list drives its writing, reading and
// copying, so that the attribute order of the XML form cannot drift between them.
//
// Records are plain values: one thread at a time, no locks. A record owns its texts, its
// blob streams and its sets; nothing else. Nothing here throws.
#pragma once

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "foundation/jexxmap.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxtinyxmldoc.h"

// The longest user name that the user record accepts, in UTF-16 code units.
inline constexpr int kUserNameMaxLength = 30;
// The most buffer a blob read from a document may take (a fingerprint or iris template is a
// few kilobytes). The container format alone would allow 256 MiB from a few dozen kilobytes
// of Base64 text, per blob.
inline constexpr std::size_t kBlobMaxBytes = 4 * 1024 * 1024;

// "yyyy-mm-dd hh:nn:ss" of a date-time (days since 1899-12-30, the time of day as the
// fraction, rounded to the millisecond and then cut to the second). Empty for a value that
// is no date between the years 1 and 9999.
std::string DateTimeToText(double value);

// Checks a user name: not empty, at most maxLength UTF-16 code units, none of the
// characters %<>?*+~,"'^&/\. False with the translated reason in error; on success error is
// emptied.
[[nodiscard]] bool ValidateUserName(const std::string &name, int maxLength, std::string *error);

// The virtual interface of the user-database records (user, role, log entry). Records
// append WriteToXml, ReadFromXml and CopyFrom after these, each returning bool.
class CJexXBaseItem {
 public:
  CJexXBaseItem() = default;
  CJexXBaseItem(const CJexXBaseItem &) = delete;
  CJexXBaseItem &operator=(const CJexXBaseItem &) = delete;

  // One-line display text; "<null>" unless a record says otherwise.
  virtual std::string GetText() const;
  virtual std::string GetContent() const;
  // -1: the records keep their id in their id field, not here.
  virtual int64_t GetId() const;
  virtual std::string GetSecondText() const;
  virtual std::string GetSecondContent() const;
  // A new record of the same kind holding a copy (the caller owns it), or null.
  virtual CJexXBaseItem *Clone();
  virtual ~CJexXBaseItem();
};

// How a value of each kind travels as an XML attribute. A field's writer reports nothing, as
// the field mixins report true: a setter fails only for a null element or a lack of memory.
struct CJexXInt64Field {
  using Value = int64_t;
  static void Write(tinyxml2::XMLElement *element, const char *name, Value value) {
    (void)CJexXTinyXmlDoc::SetAttributeInt64(element, name, value);
  }
  static Value Read(const tinyxml2::XMLElement *element, const char *name, Value defaultValue) {
    return CJexXTinyXmlDoc::GetAttributeInt64(element, name, defaultValue);
  }
};
struct CJexXIntField {
  using Value = int32_t;
  static void Write(tinyxml2::XMLElement *element, const char *name, Value value) {
    (void)CJexXTinyXmlDoc::SetAttributeInt(element, name, value);
  }
  static Value Read(const tinyxml2::XMLElement *element, const char *name, Value defaultValue) {
    return CJexXTinyXmlDoc::GetAttributeInt(element, name, defaultValue);
  }
};
// Date-times: days since 1899-12-30 with the time of day as the fraction.
struct CJexXDateTimeField {
  using Value = double;
  static void Write(tinyxml2::XMLElement *element, const char *name, Value value) {
    (void)CJexXTinyXmlDoc::SetAttributeDateTime(element, name, value);
  }
  static Value Read(const tinyxml2::XMLElement *element, const char *name, Value) {
    return CJexXTinyXmlDoc::GetAttributeDateTime(element, name);
  }
};
// Dates: whole day numbers.
struct CJexXDateField {
  using Value = double;
  static void Write(tinyxml2::XMLElement *element, const char *name, Value value) {
    (void)CJexXTinyXmlDoc::SetAttributeDate(element, name, value);
  }
  static Value Read(const tinyxml2::XMLElement *element, const char *name, Value) {
    return CJexXTinyXmlDoc::GetAttributeDate(element, name);
  }
};
struct CJexXTextField {
  using Value = std::string;
  static void Write(tinyxml2::XMLElement *element, const char *name, const Value &value) {
    (void)CJexXTinyXmlDoc::SetAttributeText(element, name, value);
  }
  static Value Read(const tinyxml2::XMLElement *element, const char *name, const Value &) {
    return CJexXTinyXmlDoc::GetAttributeText(element, name);
  }
};

// 64-bit bit sets, written as the signed decimal text of their 64 bits.
struct CJexXBitsField {
  using Value = uint64_t;
  static void Write(tinyxml2::XMLElement *element, const char *name, Value value) {
    (void)CJexXTinyXmlDoc::SetAttributeInt64(element, name, static_cast<int64_t>(value));
  }
  static Value Read(const tinyxml2::XMLElement *element, const char *name, Value defaultValue) {
    return static_cast<uint64_t>(
        CJexXTinyXmlDoc::GetAttributeInt64(element, name, static_cast<int64_t>(defaultValue)));
  }
};
// Bools: "true" or "false"; read also "t"/"f" in any case or a non-zero integer; a missing
// attribute reads as false.
struct CJexXBoolField {
  using Value = bool;
  static void Write(tinyxml2::XMLElement *element, const char *name, Value value) {
    (void)CJexXTinyXmlDoc::SetAttributeBool(element, name, value);
  }
  static Value Read(const tinyxml2::XMLElement *element, const char *name, Value) {
    return CJexXTinyXmlDoc::GetAttributeBool(element, name);
  }
};

// A one-value mixin: the public member m_<Member> of the kind's type, initially Initial; the
// attribute kAttributeName. ReadFromXml always assigns: a missing or empty attribute gives
// ReadDefault where the kind has defaults (integers, texts), never the old value. Both return
// true. JEXX_FIELD_ITEM is the usual case, where the reader's default is the initial value.
#define JEXX_FIELD_ITEM_READ_DEFAULT(ClassName, Kind, Member, AttributeName, Initial, ReadDefault) \
  class ClassName {                                                                                \
   public:                                                                                         \
    static constexpr const char *kAttributeName = AttributeName;                                   \
    bool WriteToXml(tinyxml2::XMLElement *element) const {                                         \
      Kind::Write(element, kAttributeName, m_##Member);                                            \
      return true;                                                                                 \
    }                                                                                              \
    bool ReadFromXml(tinyxml2::XMLElement *element) {                                              \
      m_##Member = Kind::Read(element, kAttributeName, ReadDefault);                               \
      return true;                                                                                 \
    }                                                                                              \
    Kind::Value m_##Member = Initial;                                                              \
  }
#define JEXX_FIELD_ITEM(ClassName, Kind, Member, AttributeName, Initial) \
  JEXX_FIELD_ITEM_READ_DEFAULT(ClassName, Kind, Member, AttributeName, Initial, Initial)

JEXX_FIELD_ITEM(CJexXBaseIdItem, CJexXInt64Field, Id, "id", -1);
JEXX_FIELD_ITEM(CJexXBaseUserIdItem, CJexXInt64Field, UserId, "use_id", -1);
JEXX_FIELD_ITEM(CJexXBaseHostIdItem, CJexXInt64Field, HostId, "host_id", -1);
JEXX_FIELD_ITEM(CJexXBaseSentBytesItem, CJexXInt64Field, SentBytes, "sent_bytes", 0);
JEXX_FIELD_ITEM(CJexXBaseReceivedBytesItem, CJexXInt64Field, ReceivedBytes, "received_bytes", 0);
JEXX_FIELD_ITEM(CJexXBaseMaxBytesItem, CJexXInt64Field, MaxBytes, "max_bytes", 0);
JEXX_FIELD_ITEM(CJexXBaseTypeItem, CJexXIntField, Type, "type", 0);
JEXX_FIELD_ITEM(CJexXBaseEncryptAlgorithmItem, CJexXIntField, EncryptAlgorithm, "encrypt_algorithm", 0);
JEXX_FIELD_ITEM(CJexXBaseNetProtocolItem, CJexXIntField, NetProtocol, "net_protocol", 0);
JEXX_FIELD_ITEM(CJexXBaseDestinationNetProtocolItem, CJexXIntField, DestinationNetProtocol, "destination_net_protocol",
                0);
JEXX_FIELD_ITEM(CJexXBaseNetTypeItem, CJexXIntField, NetType, "net_type", 0);
JEXX_FIELD_ITEM(CJexXBaseDestinationNetTypeItem, CJexXIntField, DestinationNetType, "destination_net_type", 0);
JEXX_FIELD_ITEM(CJexXBasePortItem, CJexXIntField, Port, "port", 0);
JEXX_FIELD_ITEM(CJexXBaseListenPortItem, CJexXIntField, ListenPort, "listen_port", 0);
JEXX_FIELD_ITEM(CJexXBaseForwardingListenPortItem, CJexXIntField, ForwardingListenPort, "forwarding_listen_port", 0);
JEXX_FIELD_ITEM(CJexXBaseSortNumItem, CJexXIntField, SortNum, "sort_num", 0);
JEXX_FIELD_ITEM(CJexXBaseTimeoutSecondsItem, CJexXIntField, TimeoutSeconds, "timeout_seconds", 0);
JEXX_FIELD_ITEM(CJexXBaseMaxConnectionsItem, CJexXIntField, MaxConnections, "max_connections", 0);
JEXX_FIELD_ITEM(CJexXBaseMaxForwardingsItem, CJexXIntField, MaxForwardings, "max_forwardings", 0);
JEXX_FIELD_ITEM(CJexXBaseLastUpdateTimeItem, CJexXDateTimeField, LastUpdateTime, "last_update_time", 0);
JEXX_FIELD_ITEM(CJexXBaseStartTimeItem, CJexXDateTimeField, StartTime, "start_time", 0);
JEXX_FIELD_ITEM(CJexXBaseEndTimeItem, CJexXDateTimeField, EndTime, "end_time", 0);
JEXX_FIELD_ITEM(CJexXBaseBirthdayItem, CJexXDateField, Birthday, "birthday", 0);
JEXX_FIELD_ITEM(CJexXBaseValidityItem, CJexXDateField, Validity, "validity", 0);
JEXX_FIELD_ITEM(CJexXBaseTitleItem, CJexXTextField, Title, "title", "");
JEXX_FIELD_ITEM(CJexXBaseContentItem, CJexXTextField, Content, "content", "");
JEXX_FIELD_ITEM(CJexXBaseNameItem, CJexXTextField, Name, "name", "");
JEXX_FIELD_ITEM(CJexXBaseAliasItem, CJexXTextField, Alias, "alias", "");
JEXX_FIELD_ITEM(CJexXBaseRemarkItem, CJexXTextField, Remark, "remark", "");
JEXX_FIELD_ITEM(CJexXBaseUsernameItem, CJexXTextField, Username, "username", "");
JEXX_FIELD_ITEM(CJexXBasePasswordItem, CJexXTextField, Password, "password", "");
JEXX_FIELD_ITEM(CJexXBaseICCardPasswordItem, CJexXTextField, ICCardPassword, "iccard_password", "");
JEXX_FIELD_ITEM(CJexXBaseNicknameItem, CJexXTextField, Nickname, "nickname", "");
JEXX_FIELD_ITEM(CJexXBaseRealnameItem, CJexXTextField, Realname, "real_name", "");
JEXX_FIELD_ITEM(CJexXBaseCitizenIDItem, CJexXTextField, CitizenID, "citizen_id", "");
JEXX_FIELD_ITEM(CJexXBaseIpItem, CJexXTextField, Ip, "ip", "");
JEXX_FIELD_ITEM(CJexXBaseAddrItem, CJexXTextField, Addr, "addr", "");
JEXX_FIELD_ITEM(CJexXBaseDeliveryAddrItem, CJexXTextField, DeliveryAddr, "delivery_addr", "");
JEXX_FIELD_ITEM(CJexXBaseTelItem, CJexXTextField, Tel, "tel", "");
JEXX_FIELD_ITEM(CJexXBaseFaxItem, CJexXTextField, Fax, "fax", "");
JEXX_FIELD_ITEM(CJexXBaseMobileItem, CJexXTextField, Mobile, "mobile", "");
JEXX_FIELD_ITEM(CJexXBaseEmailItem, CJexXTextField, Email, "email", "");
JEXX_FIELD_ITEM(CJexXBaseHomepageItem, CJexXTextField, Homepage, "homepage", "");
JEXX_FIELD_ITEM(CJexXBaseUrlItem, CJexXTextField, Url, "url", "");
JEXX_FIELD_ITEM(CJexXBaseWeixinItem, CJexXTextField, Weixin, "weixin", "");
JEXX_FIELD_ITEM(CJexXBaseAlipayItem, CJexXTextField, Alipay, "alipay", "");
JEXX_FIELD_ITEM(CJexXBaseQQItem, CJexXTextField, QQ, "QQ", "");
JEXX_FIELD_ITEM(CJexXBaseIMItem, CJexXTextField, IM, "im", "");
JEXX_FIELD_ITEM(CJexXBasePostcodeItem, CJexXTextField, Postcode, "postcode", "");
JEXX_FIELD_ITEM(CJexXBaseWordItem, CJexXTextField, Word, "word", "");
JEXX_FIELD_ITEM(CJexXBaseHintItem, CJexXTextField, Hint, "hint", "");
JEXX_FIELD_ITEM(CJexXBaseHostAddrItem, CJexXTextField, HostAddr, "host_addr", "");
JEXX_FIELD_ITEM(CJexXBaseForwardingHostAddrItem, CJexXTextField, ForwardingHostAddr, "forwarding_host_addr", "");

JEXX_FIELD_ITEM(CJexXCreatedField, CJexXDateTimeField, Created, "created", 0);
JEXX_FIELD_ITEM(CJexXAttributesField, CJexXBitsField, Attributes, "attributes", 0);

// "created", a date-time, with its display text.
class CJexXBaseCreatedItem : public CJexXCreatedField {
 public:
  // DateTimeToText of the created date-time.
  void GetText(std::string &text) const;
};

// "attributes", a 64-bit bit set; bit 0 means enabled, bit 1 (in the manager's replies only)
// that the record's worker runs.
class CJexXBaseAttributesItem : public CJexXAttributesField {
 public:
  // Sets (flag true) or clears that bit; a bit number outside 0 .. 63 changes nothing.
  void SetAttribute(int bit, bool flag);
  // True when that bit of value is set; false for a bit number outside 0 .. 63.
  static bool IsAttributeSet(int bit, uint64_t value);
};

// "purviews": purview names each followed by ";".
class CJexXBaseStringPurviewsItem {
 public:
  static constexpr const char *kAttributeName = "purviews";
  virtual ~CJexXBaseStringPurviewsItem();
  bool WriteToXml(tinyxml2::XMLElement *element) const;
  bool ReadFromXml(tinyxml2::XMLElement *element);
  // Replaces the set's content by the entries of the purviews text, up to the first empty
  // entry. False when memory runs out.
  [[nodiscard]] bool GetPurviews(CJexXSingleStringMap &purviews) const;

  std::string m_Purviews;
};

// "role_ids": the set of the record's role ids, written ascending as "3,5".
class CJexXBaseIdRolesItem {
 public:
  static constexpr const char *kAttributeName = "role_ids";
  virtual ~CJexXBaseIdRolesItem();
  // False (nothing written) when the ids cannot be joined for lack of memory.
  [[nodiscard]] bool WriteToXml(tinyxml2::XMLElement *element) const;
  // Replaces the set by the ids of the attribute (duplicates collapse). True.
  bool ReadFromXml(tinyxml2::XMLElement *element);
  // Replaces the set by a copy of other's. False when memory runs out.
  [[nodiscard]] bool CopyFrom(const CJexXBaseIdRolesItem &other);

  CJexXIdMap m_RoleIds;
};

// A field of a database row as a blob reads itself from it. The database layer implements it;
// the foundation knows no database.
class CJexXDbBlobField {
 public:
  virtual ~CJexXDbBlobField() = default;
  // The bytes of the field's value (size 0 and no bytes for an empty or NULL value), valid
  // until the row changes. False with the database layer's reason (for example a field that
  // does not exist).
  [[nodiscard]] virtual bool GetBlobBytes(const uint8_t **bytes, uint32_t *size, std::string *error) const = 0;
};

// A parameter of a database statement as a blob binds itself to it, implemented by the
// database layer.
class CJexXDbBlobParam {
 public:
  virtual ~CJexXDbBlobParam() = default;
  // Binds SQL NULL; false with the database layer's reason.
  [[nodiscard]] virtual bool SetBlobNull(std::string *error) = 0;
  // Binds a blob of size bytes (an empty blob for size 0, not NULL); false with the reason.
  [[nodiscard]] virtual bool SetBlobBytes(const uint8_t *bytes, uint32_t size, std::string *error) = 0;
};

// A block of bytes (a fingerprint or iris template) that travels in XML as one line of
// Base64 over an LZW container, under an attribute name the owner chooses (or as the
// element's own text for an empty name). It owns its stream, or has none.
class CJexXBaseBlobDataItem {
 public:
  CJexXBaseBlobDataItem() = default;
  virtual ~CJexXBaseBlobDataItem();
  CJexXBaseBlobDataItem(const CJexXBaseBlobDataItem &) = delete;
  CJexXBaseBlobDataItem &operator=(const CJexXBaseBlobDataItem &) = delete;

  // Writes the compressed, Base64-coded bytes; the empty text for no stream or an empty one.
  // False, nothing written, when compressing or coding fails or the element is null.
  [[nodiscard]] bool WriteToXml(tinyxml2::XMLElement *element, const std::string &name) const;
  // Decodes and expands the attribute (or the element's text). A missing, empty or broken
  // value leaves the blob without a stream; false for a missing attribute and for anything
  // that does not expand within kBlobMaxBytes of buffer, true for an element without text.
  // Hostile input costs at most that bound, never a crash. The stream read keeps the bound.
  [[nodiscard]] bool ReadFromXml(tinyxml2::XMLElement *element, const std::string &name);
  // Makes this blob a copy of other's: a copy of its bytes, or no stream. False when memory
  // runs out (this blob then has an empty stream).
  [[nodiscard]] bool CopyFrom(const CJexXBaseBlobDataItem &other);
  // Reads the field's bytes into the blob's stream (emptied first, or made when missing), so
  // that afterwards the blob always has a stream; an empty or NULL field leaves it empty.
  // False with "Memory not enough." (untranslated) when the stream cannot be made or filled,
  // or with the field's own reason.
  [[nodiscard]] bool ReadFromField(const CJexXDbBlobField &field, std::string *error);
  // Binds the blob: SQL NULL without a stream, else the stream's bytes (an empty blob for an
  // empty stream). False with the parameter's reason.
  [[nodiscard]] bool WriteToParam(CJexXDbBlobParam &param, std::string *error) const;

  // The stream, or null when the blob has none. Owned by the blob.
  CJexXSerializationStream *GetStream() const { return m_Stream.get(); }
  // Gives the blob a stream when it has none. False when memory runs out.
  [[nodiscard]] bool EnsureStream();
  void DeleteStream() { m_Stream.reset(); }

 private:
  std::unique_ptr<CJexXSerializationStream> m_Stream;
};

// An executable's path; no XML form.
class CJexXBaseFileNameItem {
 public:
  std::string m_FileName;
};

// Command-line parameters; no XML form.
class CJexXBaseParametersItem {
 public:
  virtual ~CJexXBaseParametersItem();
  std::string m_Parameters;
};

// Writes, reads and copies a record part by part, in the order of Parts: the one list of a
// record's XML attributes. Each part is a mixin (or another part type) with WriteToXml and
// ReadFromXml on an element, and a CopyFrom of its own kind where plain assignment would
// not copy it. The parts' own results are not passed on: each operation returns true.
template <typename... Parts>
struct CJexXItemFields {
  // The list with more parts after these.
  template <typename... More>
  using Append = CJexXItemFields<Parts..., More...>;

  template <typename Record>
  static bool Write(const Record &record, tinyxml2::XMLElement *element) {
    ((void)static_cast<const Parts &>(record).Parts::WriteToXml(element), ...);
    return true;
  }
  template <typename Record>
  static bool Read(Record &record, tinyxml2::XMLElement *element) {
    ((void)static_cast<Parts &>(record).Parts::ReadFromXml(element), ...);
    return true;
  }
  // Nothing for a null other or the record itself.
  template <typename Record>
  static bool Copy(Record &record, const Record *other) {
    if (other != nullptr && other != &record) (CopyPart<Parts>(record, *other), ...);
    return true;
  }

 private:
  template <typename Part, typename Record>
  static void CopyPart(Record &record, const Record &other) {
    Part &to = record;
    const Part &from = other;
    if constexpr (requires(Part & t, const Part &f) { t.Part::CopyFrom(f); })
      (void)to.Part::CopyFrom(from);
    else
      to = from;
  }
};

// The twelve contact texts. A record that declares WriteToXml and ReadFromXml (element)
// itself overrides these two as well, so writing through this part writes the whole record.
class CJexXBaseContactInfoItem : public CJexXBaseAddrItem,
                                 public CJexXBaseDeliveryAddrItem,
                                 public CJexXBaseTelItem,
                                 public CJexXBaseFaxItem,
                                 public CJexXBaseMobileItem,
                                 public CJexXBaseEmailItem,
                                 public CJexXBaseHomepageItem,
                                 public CJexXBaseWeixinItem,
                                 public CJexXBaseAlipayItem,
                                 public CJexXBaseQQItem,
                                 public CJexXBaseIMItem,
                                 public CJexXBasePostcodeItem {
 public:
  using Fields = CJexXItemFields<CJexXBaseAddrItem, CJexXBaseDeliveryAddrItem, CJexXBaseTelItem, CJexXBaseFaxItem,
                                 CJexXBaseMobileItem, CJexXBaseEmailItem, CJexXBaseHomepageItem, CJexXBaseWeixinItem,
                                 CJexXBaseAlipayItem, CJexXBaseQQItem, CJexXBaseIMItem, CJexXBasePostcodeItem>;

  CJexXBaseContactInfoItem() = default;
  CJexXBaseContactInfoItem(const CJexXBaseContactInfoItem &) = default;
  CJexXBaseContactInfoItem &operator=(const CJexXBaseContactInfoItem &) = default;
  virtual ~CJexXBaseContactInfoItem();
  // The twelve attributes in the order of the bases. True.
  virtual bool WriteToXml(tinyxml2::XMLElement *element) const;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element);
  // addr, tel, fax, mobile, email, homepage, weixin, QQ, im and postcode joined by blanks.
  virtual void GetText(std::string &text) const;
  // The empty text.
  virtual void GetContent(std::string &text) const;
  void CopyFrom(const CJexXBaseContactInfoItem &other);
};

// The password texts and the two password blobs of a user.
class CJexXBasePasswordSetsItem : public CJexXBasePasswordItem, public CJexXBaseICCardPasswordItem {
 public:
  static constexpr const char *kFingerprintAttribute = "fingerprint_password";
  static constexpr const char *kIrisAttribute = "iris_password";

  CJexXBasePasswordSetsItem() = default;
  virtual ~CJexXBasePasswordSetsItem();
  // "password", "iccard_password", "fingerprint_password", "iris_password". True.
  bool WriteToXml(tinyxml2::XMLElement *element) const;
  bool ReadFromXml(tinyxml2::XMLElement *element);
  // Both texts and both blobs. False when a blob cannot get memory.
  [[nodiscard]] bool CopyFrom(const CJexXBasePasswordSetsItem &other);

  CJexXBaseBlobDataItem m_FingerprintPassword;
  CJexXBaseBlobDataItem m_IrisPassword;
};
