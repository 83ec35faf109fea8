// The forwarding records: one reverse tunnel that the forwarding server keeps for an account
// (CJexXForwardingItem), and the logged-in account as the server describes it
// (CJexXForwardingUserItem). Both travel as XML elements in the web-service documents and in
// the manager's pipe replies. Plain values, one thread at a time.
#pragma once

#include <tinyxml2.h>

#include "foundation/jexxbaseitem.h"
#include "foundation/jexxuseritem.h"

// The bits of a forwarding's "attributes": enabled, and (in the manager's replies) its worker runs.
inline constexpr int kForwardingEnabledBit = 0;
inline constexpr int kForwardingRunningBit = 1;

class CJexXForwardingItem : public CJexXBaseIdItem,
                            public CJexXBaseUserIdItem,
                            public CJexXBaseUsernameItem,
                            public CJexXBasePasswordItem,
                            public CJexXBaseHostIdItem,
                            public CJexXBaseForwardingHostAddrItem,
                            public CJexXBaseTitleItem,
                            public CJexXBaseAliasItem,
                            public CJexXBaseNetTypeItem,
                            public CJexXBaseNetProtocolItem,
                            public CJexXBaseDestinationNetTypeItem,
                            public CJexXBaseDestinationNetProtocolItem,
                            public CJexXBaseListenPortItem,
                            public CJexXBaseForwardingListenPortItem,
                            public CJexXBaseHostAddrItem,
                            public CJexXBasePortItem,
                            public CJexXBaseEncryptAlgorithmItem,
                            public CJexXBaseMaxConnectionsItem,
                            public CJexXBaseTimeoutSecondsItem,
                            public CJexXBaseSentBytesItem,
                            public CJexXBaseReceivedBytesItem,
                            public CJexXBaseMaxBytesItem,
                            public CJexXBaseStartTimeItem,
                            public CJexXBaseEndTimeItem,
                            public CJexXBaseLastUpdateTimeItem,
                            public CJexXBaseCreatedItem,
                            public CJexXBaseAttributesItem,
                            public CJexXBaseRemarkItem {
 public:
  // The 28 attributes in writing order.
  using Fields =
      CJexXItemFields<CJexXBaseIdItem, CJexXBaseHostIdItem, CJexXBaseForwardingHostAddrItem, CJexXBaseUserIdItem,
                      CJexXBaseUsernameItem, CJexXBasePasswordItem, CJexXBaseTitleItem, CJexXBaseAliasItem,
                      CJexXBaseNetProtocolItem, CJexXBaseNetTypeItem, CJexXBaseDestinationNetProtocolItem,
                      CJexXBaseDestinationNetTypeItem, CJexXBaseListenPortItem, CJexXBaseForwardingListenPortItem,
                      CJexXBaseHostAddrItem, CJexXBasePortItem, CJexXBaseEncryptAlgorithmItem,
                      CJexXBaseMaxConnectionsItem, CJexXBaseTimeoutSecondsItem, CJexXBaseSentBytesItem,
                      CJexXBaseReceivedBytesItem, CJexXBaseMaxBytesItem, CJexXBaseStartTimeItem, CJexXBaseEndTimeItem,
                      CJexXBaseLastUpdateTimeItem, CJexXBaseCreatedItem, CJexXBaseAttributesItem, CJexXBaseRemarkItem>;

  // Ids -1, numbers and date-times 0, texts empty, enabled (bit 0).
  CJexXForwardingItem();
  CJexXForwardingItem(const CJexXForwardingItem &) = delete;
  CJexXForwardingItem &operator=(const CJexXForwardingItem &) = delete;
  virtual ~CJexXForwardingItem();
  // The 28 attributes; reading gives every missing one its default ("attributes" 0). True.
  virtual bool WriteToXml(tinyxml2::XMLElement *element) const;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element);
  virtual bool CopyFrom(CJexXForwardingItem *other);

  // True when "end_time" lies before today (GetToday: the local date at 00:00); the time of
  // day of now does not count.
  bool IsExpired() const;
  // The same against the given day number.
  bool IsExpired(double today) const;
};

class CJexXForwardingUserItem : public CJexXUserItem, public CJexXBaseMaxForwardingsItem {
 public:
  // The user's attributes, then "max_forwardings".
  using Fields = CJexXUserItem::Fields::Append<CJexXBaseMaxForwardingsItem>;

  // As a user record (enabled), with "max_forwardings" 0.
  CJexXForwardingUserItem();
  ~CJexXForwardingUserItem() override;
  bool WriteToXml(tinyxml2::XMLElement *element) const override;
  bool ReadFromXml(tinyxml2::XMLElement *element) override;
  // The user's copy, then "max_forwardings" from other when it is a forwarding user (0
  // when it is a plain user). True.
  bool CopyFrom(CJexXUserItem *other) override;
};
