/*
 * Binds both forwarding records to their field lists, so that each XML write, read and copy runs
 * the Fields list's shared routine over this object. Expiry compares the end date-time with a day
 * number.
 */
#include "foundation/jexxforwardingitem.h"

#include "foundation/jexxapp.h"

CJexXForwardingItem::CJexXForwardingItem() { SetAttribute(0, true); }

CJexXForwardingItem::~CJexXForwardingItem() = default;

bool CJexXForwardingItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXForwardingItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXForwardingItem::CopyFrom(CJexXForwardingItem *other) { return Fields::Copy(*this, other); }

bool CJexXForwardingItem::IsExpired() const { return IsExpired(GetToday()); }

// The test is a strict less-than, so an end time on today itself, at any hour, is not yet expired.
bool CJexXForwardingItem::IsExpired(double today) const { return m_EndTime < today; }

CJexXForwardingUserItem::CJexXForwardingUserItem() = default;

CJexXForwardingUserItem::~CJexXForwardingUserItem() = default;

bool CJexXForwardingUserItem::WriteToXml(tinyxml2::XMLElement *element) const { return Fields::Write(*this, element); }

bool CJexXForwardingUserItem::ReadFromXml(tinyxml2::XMLElement *element) { return Fields::Read(*this, element); }

bool CJexXForwardingUserItem::CopyFrom(CJexXUserItem *other) {
  if (other == nullptr || other == this) return true;
  CJexXUserItem::CopyFrom(other);
  const auto *forwardingUser = dynamic_cast<const CJexXForwardingUserItem *>(other);
  // A plain user record has no limit to copy, so the limit drops to 0 instead of keeping its
  // earlier value.
  m_MaxForwardings = forwardingUser != nullptr ? forwardingUser->m_MaxForwardings : 0;
  return true;
}
