// The base of the clients of an XML web service, and the texts of its protocol check.
#pragma once

// The login's answer when the server speaks another protocol version than the client: the
// client's version, then the server's.
inline constexpr const char *kUpgradeServerSideText =
    "CJexXSocketXmlBase->Client side protocol version %d is not equal to server side protocol version %d,please "
    "upgrade server side.";
inline constexpr const char *kUpgradeClientSideText =
    "CJexXSocketXmlBase->Client side protocol version %d is not equal to server side protocol version %d,please "
    "upgrade client side.";

class CJexXSocketXmlBase {
 public:
  CJexXSocketXmlBase() = default;
  virtual ~CJexXSocketXmlBase();
  CJexXSocketXmlBase(const CJexXSocketXmlBase &) = delete;
  CJexXSocketXmlBase &operator=(const CJexXSocketXmlBase &) = delete;
};
