// The HTTP client of the XML web service: one POST of one document, one document back, over
// libcurl with OpenSSL.
//
// One client keeps one connection alive between posts (keep-alive, HTTP/1.1), keeps the
// cookies the server sets in memory, and carries the protocol-version header both ways. It
// never takes a proxy from the environment. On https it checks the server's certificate
// against the trusted authorities (BRANNOCK_CA_FILE, else the system's store) and its host
// name, and speaks TLS 1.2 or later. Every post is bounded by a connect limit and a total
// limit (BRANNOCK_HTTP_CONNECT_TIMEOUT, BRANNOCK_HTTP_TIMEOUT), so a stuck server never holds
// its caller for longer.
//
// Every request goes out as HTTP/1.1: a connection whose server answered in HTTP/1.0 is not used
// again.
//
// A request that dies on a kept-alive connection before any byte of its response arrived (the
// server closed that connection meanwhile) is sent once more on a new connection, at once, when
// no more than kHttpResendLimitMillis passed from its first sending to the second (the new
// connect counts): a server that held it longer may have run the command. No other failure is
// retried: an error status or a broken body may come from a server that ran the command
// already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/jexxlock.h"

class CJexXStream;

// The request and response header of the protocol version.
inline constexpr const char *kProtocolVersionHeader = "Jexx-Protocol-Version";
inline constexpr const char *kHttpUserAgent = "Mozilla/3.0 (compatible; JexX)";
// A response body larger than this is refused.
inline constexpr uint32_t kHttpMaxResponseBytes = 16u << 20;
// A request whose kept-alive connection died is sent again only this soon after its first sending.
inline constexpr uint32_t kHttpResendLimitMillis = 1000;

// The settings of every client, read from the environment.
inline constexpr const char *kCaFileVariable = "BRANNOCK_CA_FILE";
inline constexpr const char *kHttpConnectTimeoutVariable = "BRANNOCK_HTTP_CONNECT_TIMEOUT";
inline constexpr const char *kHttpTimeoutVariable = "BRANNOCK_HTTP_TIMEOUT";
inline constexpr uint32_t kDefaultHttpConnectTimeoutSeconds = 15;
inline constexpr uint32_t kDefaultHttpTimeoutSeconds = 60;
// The largest number of seconds either limit takes.
inline constexpr uint32_t kMaxHttpTimeoutSeconds = 86400;
inline constexpr uint32_t kMillisPerHttpSecond = 1000;

struct CJexXHttpSettings {
  std::string caFile;  // a PEM file of trusted authorities; empty: the system's store
  uint32_t connectTimeoutMillis = kDefaultHttpConnectTimeoutSeconds * kMillisPerHttpSecond;
  uint32_t timeoutMillis = kDefaultHttpTimeoutSeconds * kMillisPerHttpSecond;  // the whole request
};

// The settings from the environment: BRANNOCK_CA_FILE, and the two limits in whole seconds
// from 1 to kMaxHttpTimeoutSeconds. A limit whose variable holds any other text keeps its
// default, and the result is then false with the reason (naming the variable); the other
// settings are read all the same. Any thread.
[[nodiscard]] bool ReadHttpSettings(CJexXHttpSettings *settings, std::string *error);

// The parts of a server address text as the web-service settings hold it: "10.0.0.5",
// "10.0.0.5:8000", "https://host.example", "http://host.example:81/any/path", "[::1]:9990",
// "https://[2001:db8::7]:8443".
struct CJexXAddressText {
  std::string scheme;  // "https", "http" or "" (none)
  std::string host;    // an IPv6 literal without its brackets
  std::string port;    // as written; "" when the text gives none
};

// The host and port start after the first "://" (or at the start) and run to the next "/" or
// the end, read by SplitHostPortText (foundation/jexxhostport.h: "host:port", "[ipv6]:port",
// a bare IPv6 literal); whatever follows is ignored. A host and port text that reader refuses
// (an unclosed bracket, no host) is the host as a whole, with no port. The scheme is "https"
// when the lower-cased text contains "https://", else "http" when it contains "http://", else
// none.
CJexXAddressText SplitAddressText(std::string_view text);
// The host part of an address text (SplitAddressText), what a TCP connect takes.
std::string GetAddressHost(std::string_view text);

class CJexXHttpClient {
 public:
  // With tls, https URLs are served; without it only http ones. The settings are read from
  // the environment (ReadHttpSettings; a bad value keeps its default).
  explicit CJexXHttpClient(bool tls);
  virtual ~CJexXHttpClient();
  CJexXHttpClient(const CJexXHttpClient &) = delete;
  CJexXHttpClient &operator=(const CJexXHttpClient &) = delete;

  // URL := scheme "://" host [":" port], then "/" when path does not begin with one, then
  // path, with the parts of SplitAddressText and an IPv6 host in brackets. Without a scheme in
  // the text the scheme is "http" and a missing port is defaultPort; with a scheme and no port
  // the URL has none (the scheme's own applies).
  void SetUrl(const std::string &hostText, const std::string &path, int32_t defaultPort);
  const std::string &GetUrl() const { return m_Url; }

  // Creates and sets up the connection object once; true at once when it exists. The
  // protocol-version header (when the cell is not 0), the limits and the trusted
  // authorities are fixed here: later changes have no effect on this client. False with
  // "CJexXHttpClient.Socket->" and the library's message when the object cannot be made.
  [[nodiscard]] bool Connect(std::string *error);

  // POSTs the request stream's bytes to the URL with the Content-Type contentType +
  // "; charset=" + charset and puts the response body into response (emptied first, and empty
  // after a failure). Errors:
  // "Null pointer assigned." (not connected, a stream missing), "CJexXHttpClient->The request
  // url can't be empty.", "CJexXHttpClient.Socket->" and the failure (an error status gives its
  // status line), "CJexXHttpClient->Retrived content length incorrect." (a body that is not as
  // long as its Content-Length), "CJexXHttpClient->The response is larger than %d bytes."
  // (kHttpMaxResponseBytes), "CJexXHttpClient.Socket->The connection closed without a reply, and
  // more than %d ms after the request was sent: it is not sent again." (kHttpResendLimitMillis).
  [[nodiscard]] bool Post(const std::string &contentType, const std::string &charset, CJexXStream *request,
                          CJexXStream *response, std::string *error);

  // The last response's "Jexx-Protocol-Version" read as an integer (0 when missing or no
  // number). False, version 0, before the first Connect.
  [[nodiscard]] bool GetServerProtocolVersion(int32_t *version) const;

  // The version sent in the request header; 0 sends none. Set by the owner before Connect.
  CJexXIntLock &GetProtocolVersionCell() { return m_ProtocolVersion; }
  // When set, every post writes the URL, the request body and the response body to the log,
  // with the value of every password attribute masked. Off unless the owner sets it.
  void SetLogTraffic(bool logTraffic) { m_LogTraffic = logTraffic; }
  // A post under way ends, within about a second, once the cell holds a value other than 0 (the
  // owner's stop flag), failing with "CJexXHttpClient->The request was ended by a stop.": a stop
  // never waits for a slow server's time limits. Null: none. Set before a post; the cell
  // outlives the posts that read it.
  void SetStopCell(CJexXIntLock *cell) { m_StopCell = cell; }
  // Replaces the settings read at construction (tests shorten the limits); before Connect.
  void SetSettings(const CJexXHttpSettings &settings) { m_Settings = settings; }
  const CJexXHttpSettings &GetSettings() const { return m_Settings; }

 private:
  struct Connection;

  bool m_LogTraffic = false;
  CJexXIntLock *m_StopCell = nullptr;
  std::string m_Url;
  const bool m_Tls;
  CJexXIntLock m_ProtocolVersion;
  CJexXHttpSettings m_Settings;
  std::unique_ptr<Connection> m_Connection;  // from the first Connect on
};

// The XML text with the value of every attribute named "password" or ending in "_password"
// replaced by "******": what traffic logging writes. Exposed for its tests.
std::string MaskPasswordAttributes(std::string_view xml);
