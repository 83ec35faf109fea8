/*
 * Sends HTTP POST requests through libcurl over one kept-alive connection per client. Connect
 * builds the easy handle once with its fixed options and callbacks, and SetUrl builds the URL.
 * Each Post resets the per-post state in Connection, sends the body with the fixed headers and a
 * Content-Type line, and gathers the status line, the body and the server's protocol-version
 * header through the callbacks. A stop cell, a body size limit and a time bound on libcurl's own
 * resend can each end a post early, and Post turns every outcome into one error text, clearing the
 * response on failure.
 */
#include "ipc/jexxhttpclient.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/jexxhostport.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxlog.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxsystem.h"
#include "platform/errortext.h"

namespace {

// These texts go through the language functions before use, so they are the keys of their
// translations; FormatLanguageText fills the %d and %s ones.
constexpr const char *kNullPointer = "Null pointer assigned.";
constexpr const char *kMemoryNotEnough = "Memory not enough.";
constexpr const char *kEmptyUrl = "CJexXHttpClient->The request url can't be empty.";
constexpr const char *kSocketPrefix = "CJexXHttpClient.Socket->";
constexpr const char *kContentLengthIncorrect = "CJexXHttpClient->Retrived content length incorrect.";
constexpr const char *kResponseTooLarge = "CJexXHttpClient->The response is larger than %d bytes.";
constexpr const char *kRequestStopped = "CJexXHttpClient->The request was ended by a stop.";
constexpr const char *kResendTooLate =
    "CJexXHttpClient.Socket->The connection closed without a reply, and more than %d ms after the request was sent: "
    "it is not sent again.";
constexpr const char *kBadTimeoutSetting =
    "CJexXHttpClient->%s is not a whole number of seconds from 1 to %d; the default applies.";
constexpr const char *kSchemeSeparator = "://";
constexpr const char *kMask = "******";
constexpr const char *kPasswordAttribute = "password";
constexpr const char *kPasswordSuffix = "_password";
// One kept-alive connection per client.
constexpr long kMaxCachedConnections = 1;

// Folds A to Z only; every other byte, those of multi-byte UTF-8 included, is kept.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

// Strips spaces and tabs at the front, and also CR and LF at the back, so a raw header line "Name:
// value\r\n" loses its line ending.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A whole number of seconds from 1 to kMaxHttpTimeoutSeconds, digits only; 0 for any other text.
uint32_t ParseSeconds(const char *text) {
  uint32_t value = 0;
  // Null or empty text gives 0, which callers read as a bad value.
  if (text == nullptr || *text == '\0') return 0;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
    // Checked after every digit, so the value cannot overflow however many digits follow; "0"
    // gives 0 and so counts as bad, while "007" gives 7.
    if (value > kMaxHttpTimeoutSeconds) return 0;
  }
  return value;
}

// The limit of the variable in milliseconds; a bad value keeps the default and adds its reason.
void ReadTimeoutSetting(const char *variable, uint32_t *millis, std::string *problems) {
  const char *text = std::getenv(variable);
  // An unset variable is no problem: the default stays.
  if (text == nullptr) return;
  const uint32_t seconds = ParseSeconds(text);
  if (seconds == 0) {
    // Several reasons are joined by single spaces.
    if (!problems->empty()) *problems += " ";
    *problems += FormatLanguageText(kBadTimeoutSetting, variable, kMaxHttpTimeoutSeconds);
    return;
  }
  *millis = seconds * kMillisPerHttpSecond;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsXmlNameChar(char c) {
  // Bytes from 0x80 up count as name characters, so a UTF-8 name is read whole.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsPasswordName(std::string_view name) {
  // Case-sensitive: "password" itself, or a longer name ending in "_password" such as
  // "iccard_password"; "_password" alone does not match.
  return name == kPasswordAttribute || (name.size() > std::string_view(kPasswordSuffix).size() &&
                                        name.ends_with(kPasswordSuffix));
}

void InitCurlOnce() {
  static std::once_flag once;
  // Runs once per process, on whichever thread calls first; its result is not checked.
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool ReadHttpSettings(CJexXHttpSettings *settings, std::string *error) {
  *settings = CJexXHttpSettings();
  const char *caFile = std::getenv(kCaFileVariable);
  if (caFile != nullptr) settings->caFile = caFile;
  std::string problems;
  ReadTimeoutSetting(kHttpConnectTimeoutVariable, &settings->connectTimeoutMillis, &problems);
  // Both timeout variables are read even when the first is bad, so the error names every bad one.
  ReadTimeoutSetting(kHttpTimeoutVariable, &settings->timeoutMillis, &problems);
  if (problems.empty()) return true;
  platform::SetError(error, problems);
  return false;
}

CJexXAddressText SplitAddressText(std::string_view text) {
  CJexXAddressText parts;
  const std::string lower = LowerAscii(text);
  if (lower.find(std::string("https") + kSchemeSeparator) != std::string::npos)
    parts.scheme = "https";
  else if (lower.find(std::string("http") + kSchemeSeparator) != std::string::npos)
    parts.scheme = "http";
  std::string_view rest = text;
  const size_t separator = rest.find(kSchemeSeparator);
  if (separator != std::string_view::npos) rest.remove_prefix(separator + std::string_view(kSchemeSeparator).size());
  // Everything from the first "/" on is the path and is dropped; without a "/", the whole rest is
  // the host and port.
  const std::string_view hostAndPort = rest.substr(0, rest.find('/'));
  // A text the host-and-port reader refuses is taken whole as the host, which no URL accepts.
  if (!SplitHostPortText(hostAndPort, &parts.host, &parts.port)) {
    parts.host = std::string(hostAndPort);
    parts.port.clear();
  }
  return parts;
}

std::string GetAddressHost(std::string_view text) { return SplitAddressText(text).host; }

// Copies the XML and puts kMask in place of each password attribute's value, for the traffic log:
// ` password="x" iccard_password='y'` becomes ` password="******" iccard_password='******'`, with
// the quotes kept as written.
std::string MaskPasswordAttributes(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  size_t i = 0;
  while (i < xml.size()) {
    // Every character is copied; the scan tries to read an attribute only after whitespace, so the
    // element name after "<" is never taken for one.
    const char c = xml[i++];
    out += c;
    if (!IsXmlSpace(c)) continue;
    // An attribute may start here: a name, "=", a quoted value.
    const size_t nameStart = i;
    while (i < xml.size() && IsXmlNameChar(xml[i])) ++i;
    const std::string_view name = xml.substr(nameStart, i - nameStart);
    // The name is copied at once, so each continue below leaves i just past text already in out,
    // and nothing is lost or copied twice.
    out += name;
    if (name.empty()) continue;
    size_t at = i;
    while (at < xml.size() && IsXmlSpace(xml[at])) ++at;
    if (at >= xml.size() || xml[at] != '=') continue;
    ++at;
    while (at < xml.size() && IsXmlSpace(xml[at])) ++at;
    if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\'')) continue;
    const char quote = xml[at];
    const size_t end = xml.find(quote, at + 1);
    // A value without its closing quote is not masked; the scan goes on copying characters one by
    // one.
    if (end == std::string_view::npos) continue;
    // Copies from the end of the name up to and including the opening quote, so the spaces around
    // "=" stay as written.
    out += xml.substr(i, at + 1 - i);
    // A value is copied whole, so that text inside it never reads as another attribute.
    out += IsPasswordName(name) ? std::string_view(kMask) : xml.substr(at + 1, end - at - 1);
    out += quote;
    i = end + 1;
  }
  return out;
}

// The libcurl handle and what one post gathers.
struct CJexXHttpClient::Connection {
  ~Connection() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  // Owned: the destructor releases it.
  CURL *handle = nullptr;
  std::vector<std::string> headers;  // the request headers of every post but the Content-Type
  char errorText[CURL_ERROR_SIZE] = {};
  // Of the post under way.
  CJexXIntLock *stop = nullptr;
  // Belongs to Post's caller and is set only while a post runs; OnBody writes into it.
  CJexXStream *response = nullptr;
  // Body bytes so far; never above kHttpMaxResponseBytes, because OnBody refuses any piece that
  // would pass it.
  uint32_t bodyBytes = 0;
  bool tooLarge = false;
  bool outOfMemory = false;
  std::string statusLine;
  // The number of OnPrerequest calls in one post: 1 after the first sending, one more for each
  // resend.
  uint32_t sendings = 0;
  uint64_t firstSent = 0;  // GetPreciseMillis
  // Set when OnPrerequest refuses a resend, so that Post can tell this apart from a stop, which
  // ends with the same libcurl code.
  bool resendRefused = false;
  std::string serverVersion;  // of the last response
  // The last response came in HTTP/1.0: libcurl would send later requests on its connection in
  // HTTP/1.0 as well, so the next post opens a new one.
  bool freshConnect = false;

  static size_t OnHeader(char *data, size_t size, size_t count, void *context) {
    auto *connection = static_cast<Connection *>(context);
    // Returning the full size keeps libcurl going; any other count would end the transfer with an
    // error.
    const std::string_view line = TrimBlanks(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
      // A new response begins (after an interim one, or on a retry): its headers only count.
      connection->statusLine = std::string(line);
      connection->serverVersion.clear();
      return size * count;
    }
    const size_t colon = line.find(':');
    // The header name is matched without regard to ASCII case.
    if (colon != std::string_view::npos && EqualsIgnoringCase(TrimBlanks(line.substr(0, colon)), kProtocolVersionHeader))
      connection->serverVersion = std::string(TrimBlanks(line.substr(colon + 1)));
    return size * count;
  }

  // libcurl calls this at least about once a second, also while it resolves, connects or waits.
  static int OnProgress(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A stop set on another thread is seen at the next call, even during a connect or a wait, and
    // the non-zero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK.
    CJexXIntLock *const stop = static_cast<Connection *>(context)->stop;
    return stop != nullptr && stop->GetValue() != 0 ? 1 : 0;
  }

  // libcurl calls this before every sending of the request, also before its own resend on a new
  // connection when the kept-alive one died before any byte of the response came.
  static int OnPrerequest(void *context, char *, char *, int, int) {
    auto *connection = static_cast<Connection *>(context);
    // The first sending records its time; after the post-increment, sendings is 1.
    if (connection->sendings++ == 0) {
      connection->firstSent = GetPreciseMillis();
      return CURL_PREREQFUNC_OK;
    }
    // A resend within kHttpResendLimitMillis of the first sending goes ahead; a later one is
    // refused and the post ends.
    if (!IsMillisElapsed(kHttpResendLimitMillis, connection->firstSent)) return CURL_PREREQFUNC_OK;
    connection->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }

  static size_t OnBody(char *data, size_t size, size_t count, void *context) {
    auto *connection = static_cast<Connection *>(context);
    const size_t bytes = size * count;
    // Written as a subtraction so that bodyBytes plus bytes cannot overflow; since bodyBytes never
    // passes the limit, the right side never wraps.
    if (bytes > kHttpMaxResponseBytes - connection->bodyBytes) {
      connection->tooLarge = true;
      // Returning fewer bytes than given makes libcurl fail the transfer; the flag lets Post
      // report the size instead of a write error.
      return 0;
    }
    // A short write to the stream is taken as memory running out.
    if (connection->response->Write(data, static_cast<uint32_t>(bytes)) != bytes) {
      connection->outOfMemory = true;
      return 0;
    }
    connection->bodyBytes += static_cast<uint32_t>(bytes);
    return bytes;
  }
};

// Reading problems are dropped here: a bad timeout variable keeps its default.
CJexXHttpClient::CJexXHttpClient(bool tls) : m_Tls(tls) { (void)ReadHttpSettings(&m_Settings, nullptr); }

CJexXHttpClient::~CJexXHttpClient() = default;

void CJexXHttpClient::SetUrl(const std::string &hostText, const std::string &path, int32_t defaultPort) {
  CJexXAddressText parts = SplitAddressText(hostText);
  if (parts.scheme.empty()) {
    parts.scheme = "http";
    if (parts.port.empty()) parts.port = std::to_string(defaultPort);
  }
  std::string url = parts.scheme + kSchemeSeparator + BracketHost(parts.host);
  if (!parts.port.empty()) url += ":" + parts.port;
  // A path without a leading "/" gets one, so the host and the path never run together.
  if (!path.starts_with("/")) url += "/";
  m_Url = url + path;
}

bool CJexXHttpClient::Connect(std::string *error) {
  // A second call keeps the existing handle and its options.
  if (m_Connection != nullptr) return true;
  InitCurlOnce();
  auto connection = std::make_unique<Connection>();
  connection->handle = curl_easy_init();
  if (connection->handle == nullptr) {
    platform::SetError(error, GetLanguageString(std::string(kSocketPrefix) + "curl_easy_init failed"));
    return false;
  }
  CURL *const handle = connection->handle;
  // The request headers are ours alone: libcurl's Accept and Expect are taken out.
  connection->headers = {"Connection: keep-alive", "Accept:", "Expect:"};
  const int32_t version = m_ProtocolVersion.GetValue();
  // The protocol version is read only here, so a later change of m_ProtocolVersion does not reach
  // the requests of this connection.
  if (version != 0) connection->headers.push_back(std::string(kProtocolVersionHeader) + ": " + std::to_string(version));

  CURLcode code = CURLE_OK;
  // After the first failed option the rest are skipped, and code keeps that first error for the
  // message.
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, connection->errorText);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, m_Tls ? "http,https" : "http");
  // No proxy, whatever the environment says.
  set(CURLOPT_PROXY, "");
  // The cookie engine, in memory only.
  set(CURLOPT_COOKIEFILE, "");
  set(CURLOPT_USERAGENT, kHttpUserAgent);
  set(CURLOPT_MAXCONNECTS, kMaxCachedConnections);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_Settings.connectTimeoutMillis));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(m_Settings.timeoutMillis));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kHttpMaxResponseBytes));
  set(CURLOPT_HEADERFUNCTION, &Connection::OnHeader);
  set(CURLOPT_HEADERDATA, connection.get());
  set(CURLOPT_WRITEFUNCTION, &Connection::OnBody);
  set(CURLOPT_WRITEDATA, connection.get());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Connection::OnProgress);
  set(CURLOPT_XFERINFODATA, connection.get());
  set(CURLOPT_PREREQFUNCTION, &Connection::OnPrerequest);
  set(CURLOPT_PREREQDATA, connection.get());
  if (m_Tls) {
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // With TLS the peer and its host name are verified; the CA file from the environment replaces
    // the default store only when it is set.
    if (!m_Settings.caFile.empty()) set(CURLOPT_CAINFO, m_Settings.caFile.c_str());
  }
  // Any failed option ends Connect, and the unique_ptr frees the half-built handle.
  if (code != CURLE_OK) {
    platform::SetError(error, GetLanguageString(kSocketPrefix + std::string(curl_easy_strerror(code))));
    return false;
  }
  // Only a fully set-up handle is kept; on failure m_Connection stays null, so Connect can be
  // tried again.
  m_Connection = std::move(connection);
  return true;
}

bool CJexXHttpClient::Post(const std::string &contentType, const std::string &charset, CJexXStream *request,
                           CJexXStream *response, std::string *error) {
  // Connect must have succeeded before any post.
  if (m_Connection == nullptr || request == nullptr || response == nullptr) {
    platform::SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  if (m_Url.empty()) {
    platform::SetError(error, GetLanguageText(kEmptyUrl));
    return false;
  }
  Connection &connection = *m_Connection;
  CURL *const handle = connection.handle;
  // The response is emptied before sending, so it only ever holds this post's body.
  response->Clear();
  // Every per-post field is reset because the Connection outlives its posts; a stale flag or
  // sendings count would misreport the next post.
  connection.stop = m_StopCell;
  connection.response = response;
  connection.bodyBytes = 0;
  connection.tooLarge = false;
  connection.outOfMemory = false;
  connection.statusLine.clear();
  connection.sendings = 0;
  connection.resendRefused = false;
  connection.serverVersion.clear();
  connection.errorText[0] = '\0';

  curl_slist *headers = nullptr;
  bool listed = true;
  // The fixed headers are copied and the Content-Type line is added for each post, for example
  // "Content-Type: text/xml; charset=utf-8".
  std::vector<std::string> lines = connection.headers;
  lines.push_back("Content-Type: " + contentType + "; charset=" + charset);
  for (const std::string &line : lines) {
    curl_slist *const longer = curl_slist_append(headers, line.c_str());
    // After a failed append, headers still points to the list built so far, which is freed below;
    // the post then ends as out of memory without being sent.
    if (longer == nullptr) {
      listed = false;
      break;
    }
    headers = longer;
  }
  CURLcode code = listed ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  // The body size is given before the body, so libcurl sends exactly that many bytes and does not
  // measure the body as a C string.
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_URL, m_Url.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->GetSize()));
  // Never null: with null fields libcurl would read the body from standard input.
  const char *const body = request->GetBuffer() != nullptr ? reinterpret_cast<const char *>(request->GetBuffer()) : "";
  set(CURLOPT_POSTFIELDS, body);
  set(CURLOPT_FRESH_CONNECT, connection.freshConnect ? 1L : 0L);
  // libcurl itself sends a request once more on a new connection when the kept-alive one it
  // reused died before any byte of the response came (OnPrerequest bounds it); it retries
  // nothing else.
  if (code == CURLE_OK) code = curl_easy_perform(handle);
  long httpVersion = 0;
  (void)curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &httpVersion);
  // Read after every post, so one HTTP/1.0 reply makes the next post open a new connection.
  connection.freshConnect = httpVersion == CURL_HTTP_VERSION_1_0;
  // The handle must not keep a pointer to the list about to be freed.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
  curl_slist_free_all(headers);
  connection.response = nullptr;

  // Both the request and the response are logged with their password attribute values masked.
  if (m_LogTraffic) {
    CJexXLog &log = GetJexXLog();
    log.Write("POST " + m_Url);
    log.Write(MaskPasswordAttributes(request->ToText()));
    log.Write(MaskPasswordAttributes(response->ToText()));
  }

  // A failed post leaves no partial body behind.
  const auto fail = [&](const std::string &text) {
    response->Clear();
    platform::SetError(error, text);
    return false;
  };
  // The specific causes come before the general code: OnBody's flags give the size and memory
  // messages, although libcurl reports both as write errors.
  if (connection.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    return fail(FormatLanguageText(kResponseTooLarge, kHttpMaxResponseBytes));
  if (connection.outOfMemory || code == CURLE_OUT_OF_MEMORY) return fail(GetLanguageText(kMemoryNotEnough));
  if (code == CURLE_PARTIAL_FILE) return fail(GetLanguageText(kContentLengthIncorrect));
  // Tested before the stop, because a refused resend and a stop both end with
  // CURLE_ABORTED_BY_CALLBACK.
  if (connection.resendRefused) return fail(FormatLanguageText(kResendTooLate, kHttpResendLimitMillis));
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail(GetLanguageText(kRequestStopped));
  // The detail in the error buffer is preferred to curl_easy_strerror's general text.
  if (code != CURLE_OK)
    return fail(GetLanguageString(kSocketPrefix +
                                  std::string(connection.errorText[0] != '\0' ? connection.errorText
                                                                               : curl_easy_strerror(code))));
  long status = 0;
  (void)curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Any status outside 200 to 299 fails with the server's own status line, such as "HTTP/1.1 404
  // Not Found", or with "HTTP " and the number when no line came.
  if (status < 200 || status > 299)
    return fail(GetLanguageString(kSocketPrefix + (connection.statusLine.empty() ? "HTTP " + std::to_string(status)
                                                                                 : connection.statusLine)));
  curl_off_t stated = -1;
  (void)curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
  // A stated length of 0, or an unknown one (-1), is not checked; any other must match the stored
  // body exactly.
  if (stated > 0 && static_cast<uint64_t>(stated) != response->GetSize())
    return fail(GetLanguageText(kContentLengthIncorrect));
  return true;
}

// Gives 0 and false before Connect; after it, the version header of the last response read as an
// integer, 0 when that header was absent or not a number.
bool CJexXHttpClient::GetServerProtocolVersion(int32_t *version) const {
  *version = 0;
  if (m_Connection == nullptr) return false;
  *version = ParseInt(m_Connection->serverVersion, 0);
  return true;
}
