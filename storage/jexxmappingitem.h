// The record of one port mapping: read from a command document, stored in and listed from
// the mapping database, copied into the process item of the mapping's worker, turned into
// the worker's command line and written back into replies. A plain value, one thread at a
// time.
#pragma once

#include <tinyxml2.h>

#include "foundation/jexxbaseitem.h"

// Bits of "attributes".
inline constexpr int kMappingEnabledBit = 0;
// Set only in replies: the mapping's worker runs. Never stored.
inline constexpr int kMappingRunningBit = 1;

class CJexXMappingItem : public CJexXBaseIdItem,
                         public CJexXBaseTitleItem,
                         public CJexXBaseNetProtocolItem,
                         public CJexXBaseNetTypeItem,
                         public CJexXBaseDestinationNetProtocolItem,
                         public CJexXBaseDestinationNetTypeItem,
                         public CJexXBaseListenPortItem,
                         public CJexXBaseHostAddrItem,
                         public CJexXBasePortItem,
                         public CJexXBaseMaxConnectionsItem,
                         public CJexXBaseTimeoutSecondsItem,
                         public CJexXBaseLastUpdateTimeItem,
                         public CJexXBaseCreatedItem,
                         public CJexXBaseAttributesItem,
                         public CJexXBaseRemarkItem {
 public:
  // The fifteen attributes in writing order.
  using Fields = CJexXItemFields<CJexXBaseIdItem, CJexXBaseTitleItem, CJexXBaseNetProtocolItem, CJexXBaseNetTypeItem,
                                 CJexXBaseDestinationNetProtocolItem, CJexXBaseDestinationNetTypeItem,
                                 CJexXBaseListenPortItem, CJexXBaseHostAddrItem, CJexXBasePortItem,
                                 CJexXBaseMaxConnectionsItem, CJexXBaseTimeoutSecondsItem,
                                 CJexXBaseLastUpdateTimeItem, CJexXBaseCreatedItem, CJexXBaseAttributesItem,
                                 CJexXBaseRemarkItem>;

  // Id -1, numbers, texts and times empty or 0, enabled (attributes 1).
  CJexXMappingItem();
  CJexXMappingItem(const CJexXMappingItem &) = delete;
  CJexXMappingItem &operator=(const CJexXMappingItem &) = delete;
  virtual ~CJexXMappingItem();
  // The fifteen attributes; reading gives every missing or empty one its default, so a
  // document without "attributes" gives a disabled mapping. True.
  virtual bool WriteToXml(tinyxml2::XMLElement *element) const;
  virtual bool ReadFromXml(tinyxml2::XMLElement *element);
  // All fifteen fields; nothing for null. True.
  virtual bool CopyFrom(const CJexXMappingItem *other);
};

// True when the two mappings would run the same worker: equal host_addr (exact text), port,
// net_type, net_protocol, destination_net_type, destination_net_protocol, listen_port,
// max_connections, timeout_seconds and all 64 bits of attributes.
bool IsSameMappingRunConfig(const CJexXMappingItem &a, const CJexXMappingItem &b);
