/*
 * Constructs a mapping record that starts enabled and hands XML writing, reading and copying to
 * the Fields list of its fifteen attribute bases, so all three cover the same fields in the same
 * order. IsSameMappingRunConfig compares the fields that shape a worker and leaves out id, title,
 * remark and both times.
 */
#include "storage/jexxmappingitem.h"

CJexXMappingItem::CJexXMappingItem() { SetAttribute(kMappingEnabledBit, true); }

CJexXMappingItem::~CJexXMappingItem() = default;

bool CJexXMappingItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXMappingItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXMappingItem::CopyFrom(const CJexXMappingItem *other) { return Fields::Copy(*this, other); }

bool IsSameMappingRunConfig(const CJexXMappingItem &a, const CJexXMappingItem &b) {
  return a.m_HostAddr == b.m_HostAddr && a.m_Port == b.m_Port && a.m_NetType == b.m_NetType &&
         a.m_NetProtocol == b.m_NetProtocol && a.m_DestinationNetType == b.m_DestinationNetType &&
         a.m_DestinationNetProtocol == b.m_DestinationNetProtocol && a.m_ListenPort == b.m_ListenPort &&
         a.m_MaxConnections == b.m_MaxConnections && a.m_TimeoutSeconds == b.m_TimeoutSeconds &&
         a.m_Attributes == b.m_Attributes;
}
