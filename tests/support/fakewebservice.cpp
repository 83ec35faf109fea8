/*
 * Runs a loopback HTTP or HTTPS server that answers XML command documents from an in-memory store
 * of users, sessions and forwardings. The constructor loads any TLS context and starts an acceptor
 * thread. Accept gives each socket its own serving thread, which reads requests, logs them,
 * applies the Behaviour counters and writes the reply Handle builds. Behaviour, users, sessions,
 * forwardings, the request log and the open-connection list all sit behind m_Mutex, and Handle and
 * NextId must run with it held. The destructor sets the stop flag, shuts open sockets down and
 * wakes pauses before joining every thread, so each blocking wait ends.
 */
#include "tests/support/fakewebservice.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string_view>

#include "platform/clock.h"
#include "tests/support/sockettest.h"

namespace fakeweb {

namespace {

// The acceptor's poll timeout, which bounds how long it takes to notice m_Stopping after the
// destructor sets it.
constexpr int kPollSliceMillis = 100;
constexpr const char *kCookiePrefix = "JEXXSESSION=";
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;
constexpr int64_t kSecondsPerDay = 86400;
// How much longer than its body a short reply says it is.
constexpr size_t kShortBy = 16;
// Size of the shared blank buffer WriteBlanks sends from, so a large padding goes out in pieces of
// this size without being allocated whole.
constexpr size_t kBlankPieceBytes = 64 * 1024;

// The commands of the account, and those that need a session.
constexpr int kRegisterUser = 100001;
constexpr int kUpdateMyInfo = 100002;
constexpr int kGetForwardings = 100003;
constexpr int kReadForwarding = 100004;
constexpr int kAddForwarding = 100005;
constexpr int kUpdateForwarding = 100006;
constexpr int kDeleteForwardings = 100007;
constexpr int kGetAllowRegisterNewUser = 100008;
constexpr int kGetDefaultFreeForwardingDays = 100009;
constexpr int kTestUserAccount = 100010;
constexpr int kChangePassword = 100011;

// The commands listed here need a valid session cookie. Registering, the two lookups and account
// testing do not, so Handle leaves its user pointer null for them.
bool NeedsSession(int command) {
  return command == kUpdateMyInfo || command == kGetForwardings || command == kReadForwarding ||
         command == kAddForwarding || command == kUpdateForwarding || command == kDeleteForwardings ||
         command == kChangePassword;
}

// Folds ASCII letters only and leaves other bytes unchanged; header names and boolean texts are
// compared through it.
std::string Lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An all-blank text returns empty before the end is searched, so the length arithmetic never runs
// on npos.
std::string Trim(const std::string &text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Attributes of a request that are the protocol's, not a record's.
bool IsProtocolAttribute(const std::string &name) {
  return name == "cmd" || name == "__request_serial" || name == "is_server_side";
}

// A missing element and a missing attribute both give "", so callers treat absent and empty alike.
std::string Text(const tinyxml2::XMLElement *element, const char *name) {
  const char *value = element != nullptr ? element->Attribute(name) : nullptr;
  return value != nullptr ? value : "";
}

// Falls back to defaultValue on empty or non-numeric text; std::stoll reads a leading number and
// ignores the rest, so "12abc" gives 12.
int64_t Number(const tinyxml2::XMLElement *element, const char *name, int64_t defaultValue) {
  const std::string text = Text(element, name);
  if (text.empty()) return defaultValue;
  try {
    return std::stoll(text);
  } catch (const std::exception &) {
    return defaultValue;
  }
}

// The record attributes of a request element.
Attributes RecordAttributes(const tinyxml2::XMLElement *element) {
  Attributes attributes;
  for (const tinyxml2::XMLAttribute *a = element->FirstAttribute(); a != nullptr; a = a->Next())
    if (!IsProtocolAttribute(a->Name())) attributes[a->Name()] = a->Value();
  return attributes;
}

// SetAttribute replaces an existing attribute of the same name, so a later value wins.
void Write(tinyxml2::XMLElement *element, const Attributes &attributes) {
  for (const auto &[name, value] : attributes) element->SetAttribute(name.c_str(), value.c_str());
}

// Whether a stored forwarding's "attributes" meets the request's conditions.
bool Matches(const Attributes &forwarding, const tinyxml2::XMLElement *request) {
  const tinyxml2::XMLElement *sets = request->FirstChildElement("attribute_index_sets");
  // No conditions, or an empty set of them, matches every forwarding.
  if (sets == nullptr || sets->FirstChildElement() == nullptr) return true;
  const auto found = forwarding.find("attributes");
  uint64_t bits = 0;
  try {
    if (found != forwarding.end()) bits = std::stoull(found->second);
  } catch (const std::exception &) {
    // No number: no bit is set.
  }
  // combine_type 1 asks for any condition to hold, other values for all. Example: attributes 5
  // (bits 0 and 2), with conditions index 0 true and index 1 true: the first holds and the second
  // does not, so combine_type 1 matches and 0 does not.
  const bool any = Number(sets, "combine_type", 0) == 1;
  bool all = true;
  bool one = false;
  for (const tinyxml2::XMLElement *c = sets->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const int64_t index = Number(c, "index", 0);
    const std::string value = Lower(Text(c, "value"));
    const bool wanted = value == "true" || value == "t" || value == "1";
    // An index outside 0..63 never holds, even when false is wanted, so the shift stays inside the
    // 64-bit field.
    const bool met = index >= 0 && index < 64 && (((bits >> index) & 1) != 0) == wanted;
    all = all && met;
    one = one || met;
  }
  return any ? one : all;
}

// Called first in the acceptor and in each serving thread, because a signal mask belongs to one
// thread.
void BlockSigpipe() {
  // A peer that went away turns a write into EPIPE for this thread instead of a signal.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// Starts after the first CR LF, which skips the request line. Each later line is split at its
// first colon, and lines without one are dropped. Because head ends with CR LF, the loop stops
// once at + 2 reaches its size.
std::vector<std::pair<std::string, std::string>> Request::Headers() const {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    at = end;
  }
  return headers;
}

std::string Request::Header(const std::string &name) const {
  for (const auto &[key, value] : Headers())
    if (Lower(key) == Lower(name)) return value;
  return std::string();
}

// One accepted connection; only its own thread reads, writes and closes it.
struct FakeWebService::Connection {
  int fd = -1;
  SSL *ssl = nullptr;
  int number = 0;
  std::string pending;  // bytes read past the last request

  // Frees the SSL object before closing the descriptor SSL_set_fd bound it to.
  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }

  // Waits at most limitMillis for bytes; false on end, error or time-out. The service's stop
  // shuts the socket down, which ends the wait.
  bool ReadMore(int limitMillis) {
    char buffer[16384];
    // Bytes OpenSSL has already decrypted and buffered are invisible to poll. Polling while they
    // wait could block for socket data that never comes, so they are read directly.
    if (ssl == nullptr || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, limitMillis) <= 0) return false;
    }
    const int n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                 : static_cast<int>(recv(fd, buffer, sizeof buffer, 0));
    // Zero is a close by the peer and a negative value an error; either ends the connection.
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  }

  bool WriteAll(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // Plain sockets pass MSG_NOSIGNAL, while TLS writes rely on the thread's blocked SIGPIPE.
      const int n = ssl != nullptr ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                   : static_cast<int>(send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
      // A partial write loops for the rest; zero or negative returns false and the caller closes
      // the connection.
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool WriteBlanks(size_t count) {
    static const std::string kBlanks(kBlankPieceBytes, ' ');
    for (size_t left = count; left > 0;) {
      const size_t piece = std::min(left, kBlanks.size());
      if (!WriteAll(std::string_view(kBlanks).substr(0, piece))) return false;
      left -= piece;
    }
    return true;
  }
};

FakeWebService::FakeWebService(const Tls *tls, bool ipv6) : m_Ipv6(ipv6) {
  if (tls != nullptr) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    // The chain file and the PEM key must both load. On failure the context is freed before
    // throwing, because no destructor runs for a constructor that throws.
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, tls->certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (context != nullptr) SSL_CTX_free(context);
      throw std::runtime_error("fake web service: cannot load " + tls->certificateFile);
    }
    m_TlsContext = context;
  }
  m_Listen = sockettest::ListenLoopback(ipv6, &m_Port);
  if (m_Listen < 0) {
    // Freed here for the same reason: the throw skips the destructor.
    if (m_TlsContext != nullptr) SSL_CTX_free(static_cast<SSL_CTX *>(m_TlsContext));
    throw std::runtime_error("fake web service: cannot listen on loopback");
  }
  // Started last, once every member that Accept uses is set.
  m_Acceptor = std::thread([this] { Accept(); });
}

FakeWebService::~FakeWebService() {
  {
    platform::MutexLock lock(m_Mutex);
    // Set under the same lock as the shutdowns, so Accept either sees the flag before adding a
    // connection to m_Open or has that connection shut here. A shutdown wakes its thread's poll or
    // read so the thread finishes.
    m_Stopping = true;
    for (const auto &connection : m_Open) shutdown(connection->fd, SHUT_RDWR);
  }
  // Wakes any Pause, which then returns false.
  m_Stopped.SignalAll();
  // The acceptor is joined before the serving threads so no new one starts after JoinAll. The
  // listening socket closes only once the acceptor no longer polls it.
  m_Acceptor.join();
  m_Serving.JoinAll();
  close(m_Listen);
  if (m_TlsContext != nullptr) SSL_CTX_free(static_cast<SSL_CTX *>(m_TlsContext));
}

std::string FakeWebService::HostText() const {
  return std::string(m_TlsContext != nullptr ? "https://" : "") + (m_Ipv6 ? "[::1]:" : "127.0.0.1:") +
         std::to_string(m_Port);
}

void FakeWebService::SetBehaviour(const Behaviour &behaviour) {
  platform::MutexLock lock(m_Mutex);
  m_Behaviour = behaviour;
}

Behaviour FakeWebService::GetBehaviour() {
  platform::MutexLock lock(m_Mutex);
  return m_Behaviour;
}

// For an existing name this replaces password, id and purviews but keeps its stored info.
void FakeWebService::AddUser(const std::string &name, const std::string &password, int64_t id,
                             const std::string &purviews) {
  platform::MutexLock lock(m_Mutex);
  User &user = m_Users[name];
  user.password = password;
  user.id = id;
  user.purviews = purviews;
}

std::string FakeWebService::UserPassword(const std::string &name) {
  platform::MutexLock lock(m_Mutex);
  const auto found = m_Users.find(name);
  return found == m_Users.end() ? std::string() : found->second.password;
}

Attributes FakeWebService::UserInfo(const std::string &name) {
  platform::MutexLock lock(m_Mutex);
  const auto found = m_Users.find(name);
  return found == m_Users.end() ? Attributes() : found->second.info;
}

void FakeWebService::EndAllSessions() {
  platform::MutexLock lock(m_Mutex);
  m_Sessions.clear();
}

// For an owner that is no user, m_Users[owner] inserts one with id -1, so use_id becomes "-1".
int64_t FakeWebService::AddForwarding(const std::string &owner, Attributes attributes) {
  platform::MutexLock lock(m_Mutex);
  const int64_t id = NextId();
  attributes["id"] = std::to_string(id);
  attributes["use_id"] = std::to_string(m_Users[owner].id);
  attributes["username"] = owner;
  m_Forwardings[id] = std::move(attributes);
  return id;
}

std::map<int64_t, Attributes> FakeWebService::Forwardings() {
  platform::MutexLock lock(m_Mutex);
  return m_Forwardings;
}

std::vector<Request> FakeWebService::Requests() {
  platform::MutexLock lock(m_Mutex);
  return m_Requests;
}

void FakeWebService::ClearRequests() {
  platform::MutexLock lock(m_Mutex);
  m_Requests.clear();
}

// Adds the local UTC offset before dividing, so the day rolls over at local midnight. Example:
// 86400 seconds at offset 0 gives day 1, plus 25569 is 25570.
int64_t FakeWebService::Today() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return (static_cast<int64_t>(now) + local.tm_gmtoff) / kSecondsPerDay + kUnixEpochDay;
}

// Users and forwardings share this counter, so their ids never collide; the first is 1.
int64_t FakeWebService::NextId() { return ++m_LastId; }

bool FakeWebService::Pause(int millis) {
  platform::MutexLock lock(m_Mutex);
  // The remaining time is recomputed after every wake, so an early wake waits again until the
  // deadline or the stop.
  const uint64_t deadline = platform::GetMonotonicMillis() + static_cast<uint64_t>(millis);
  for (uint64_t now = platform::GetMonotonicMillis(); !m_Stopping && now < deadline; now = platform::GetMonotonicMillis())
    m_Stopped.WaitFor(static_cast<uint32_t>(deadline - now));
  return !m_Stopping;
}

void FakeWebService::Accept() {
  BlockSigpipe();
  for (;;) {
    {
      platform::MutexLock lock(m_Mutex);
      if (m_Stopping) return;
    }
    pollfd p{m_Listen, POLLIN, 0};
    // Times out every slice so the stop flag is checked again at least that often.
    if (poll(&p, 1, kPollSliceMillis) <= 0) continue;
    const int fd = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    // Numbered before the stop check, so a connection closed at stop still counts in Connections.
    connection->number = ++m_Connections;
    {
      platform::MutexLock lock(m_Mutex);
      if (m_Stopping) return;  // the connection closes with its last reference
      m_Open.push_back(connection);
    }
    // The thread holds its own shared_ptr; the copy in m_Open lets the destructor shut the socket
    // down while it is being served.
    m_Serving.Start([this, connection] { Serve(connection); });
  }
}

void FakeWebService::Serve(std::shared_ptr<Connection> connection) {
  BlockSigpipe();
  // Every exit of Serve goes through finish, which drops the connection from m_Open; the socket
  // closes when the last shared_ptr goes.
  const auto finish = [&] {
    platform::MutexLock lock(m_Mutex);
    m_Open.erase(std::remove(m_Open.begin(), m_Open.end(), connection), m_Open.end());
  };
  if (m_TlsContext != nullptr) {
    // A handshake that stalls is ended by the receive limit.
    const timeval limit{10, 0};
    setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connection->ssl = SSL_new(static_cast<SSL_CTX *>(m_TlsContext));
    if (connection->ssl == nullptr || SSL_set_fd(connection->ssl, connection->fd) != 1 ||
        SSL_accept(connection->ssl) != 1) {
      ERR_clear_error();
      return finish();
    }
  }
  // onConnection counts requests on this socket, which lets dropReused tell a reused connection
  // from a fresh one.
  for (int onConnection = 1;; ++onConnection) {
    // The head.
    size_t headEnd;
    while ((headEnd = connection->pending.find("\r\n\r\n")) == std::string::npos) {
      // These end the connection without logging a request: a head past kMaxHeadBytes with no
      // blank line yet, kIdleLimitMillis of silence, a close or an error.
      if (connection->pending.size() > kMaxHeadBytes || !connection->ReadMore(kIdleLimitMillis))
        return finish();
    }
    Request request;
    request.connection = connection->number;
    request.onConnection = onConnection;
    // head keeps the CR LF of its last header line but not the blank line. pending keeps any later
    // bytes, which may begin the body or the next request.
    request.head = connection->pending.substr(0, headEnd + 2);
    connection->pending.erase(0, headEnd + 4);
    size_t length = 0;
    try {
      // A missing Content-Length means an empty body. A value stoul cannot read ends the
      // connection unanswered and unlogged.
      length = std::stoul(request.Header("Content-Length").empty() ? "0" : request.Header("Content-Length"));
    } catch (const std::exception &) {
      return finish();
    }
    if (length > kMaxBodyBytes) return finish();
    while (connection->pending.size() < length)
      if (!connection->ReadMore(kIdleLimitMillis)) return finish();
    request.body = connection->pending.substr(0, length);
    connection->pending.erase(0, length);
    tinyxml2::XMLDocument parsed;
    // command stays empty when the body is not XML; the request is still logged, and Handle
    // answers it.
    if (parsed.Parse(request.body.data(), request.body.size()) == tinyxml2::XML_SUCCESS)
      request.command = Text(parsed.RootElement(), "cmd");

    std::string cookie = request.Header("Cookie");
    const size_t at = cookie.find(kCookiePrefix);
    // Takes the text after the prefix up to the next ';' or the end. Example: "a=1;
    // JEXXSESSION=s4; b=2" gives "s4". Without the prefix the session is empty, which finds no
    // stored session.
    const std::string session = at == std::string::npos
                                    ? std::string()
                                    : cookie.substr(at + std::string(kCookiePrefix).size(),
                                                    cookie.find(';', at) == std::string::npos
                                                        ? std::string::npos
                                                        : cookie.find(';', at) - at - std::string(kCookiePrefix).size());

    Behaviour behaviour;
    size_t index;
    bool drop;
    bool shortBody;
    bool errorStatus;
    bool http10;
    {
      platform::MutexLock lock(m_Mutex);
      // The request is logged before any behaviour applies, so dropped requests appear with
      // answered false; index is its slot for marking later.
      index = m_Requests.size();
      m_Requests.push_back(request);
      behaviour = m_Behaviour;
      // dropAll wins, and only its counter is spent. A dropped request uses none of the short,
      // error or HTTP/1.0 counters, so those apply to the next reply that goes out.
      drop = m_Behaviour.dropAll > 0 || (m_Behaviour.dropReused > 0 && onConnection > 1);
      if (m_Behaviour.dropAll > 0)
        --m_Behaviour.dropAll;
      else if (drop)
        --m_Behaviour.dropReused;
      shortBody = !drop && m_Behaviour.shortBodies > 0;
      if (shortBody) --m_Behaviour.shortBodies;
      errorStatus = !drop && m_Behaviour.errorStatuses > 0;
      if (errorStatus) --m_Behaviour.errorStatuses;
      http10 = !drop && m_Behaviour.http10Replies > 0;
      if (http10) --m_Behaviour.http10Replies;
    }
    if (drop) {
      // Pause's result is ignored because the connection closes either way.
      if (behaviour.dropDelayMillis > 0) (void)Pause(behaviour.dropDelayMillis);
      return finish();
    }
    // A stop during the delay closes the connection without a reply.
    if (behaviour.replyDelayMillis > 0 && !Pause(behaviour.replyDelayMillis)) return finish();

    Reply reply;
    // A forced 500 skips Handle, so the command has no effect; a login, for one, opens no session.
    if (errorStatus) {
      reply.status = 500;
      reply.body = "<html>Internal Server Error</html>";
    } else {
      platform::MutexLock lock(m_Mutex);
      // Handle runs under the lock because it reads and changes the shared store and the behaviour
      // counters.
      reply = Handle(request.body, session);
    }
    // Written in pieces after the body rather than built: a padded body of many MiB, made and
    // copied whole, took most of the time a client under test gives a request.
    const size_t padding = reply.body.size() < behaviour.padReplyTo ? behaviour.padReplyTo - reply.body.size() : 0;
    // Replies whose end the client can only learn from a close (short, with unstated length, or
    // under closeAfterReply) close the connection once written.
    const bool closes = shortBody || behaviour.unstatedLength || behaviour.closeAfterReply;
    std::string head = std::string(http10 ? "HTTP/1.0" : "HTTP/1.1") +
                       (reply.status == 200 ? " 200 OK\r\n" : " 500 Internal Server Error\r\n");
    head += "Content-Type: text/xml; charset=UTF-8\r\n";
    if (!behaviour.unstatedLength)
      head += "Content-Length: " + std::to_string(reply.body.size() + padding + (shortBody ? kShortBy : 0)) + "\r\n";
    if (!behaviour.protocolVersion.empty()) head += "Jexx-Protocol-Version: " + behaviour.protocolVersion + "\r\n";
    if (!reply.cookie.empty()) head += std::string("Set-Cookie: ") + kCookiePrefix + reply.cookie + "; Path=/\r\n";
    // closeAfterReply and short replies still say keep-alive; only unstatedLength says close.
    head += behaviour.unstatedLength ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    // Marked before the reply goes out, so that a client that has it finds it marked.
    {
      platform::MutexLock lock(m_Mutex);
      m_Requests[index].answered = true;
    }
    if (!connection->WriteAll(head + reply.body) || !connection->WriteBlanks(padding)) {
      {
        platform::MutexLock lock(m_Mutex);
        // Reset when writing failed, so the log shows that the client never got the reply.
        m_Requests[index].answered = false;
      }
      return finish();
    }
    if (closes) return finish();
  }
}

// Builds a response preset to failure with error code 0. The fail, succeed and finish lambdas
// print it into reply.body, and every path returns through them.
FakeWebService::Reply FakeWebService::Handle(const std::string &body, const std::string &session) {
  Reply reply;
  tinyxml2::XMLDocument request;
  tinyxml2::XMLDocument out;
  out.InsertEndChild(out.NewDeclaration());
  tinyxml2::XMLElement *root = out.NewElement("response");
  out.InsertEndChild(root);
  root->SetAttribute("__error_code", 0);
  root->SetAttribute("_result", "false");
  root->SetAttribute("_msg", "");
  const auto finish = [&] {
    tinyxml2::XMLPrinter printer;
    out.Print(&printer);
    reply.body = printer.CStr();
    return reply;
  };
  const auto fail = [&](const std::string &message) {
    root->SetAttribute("_msg", message.c_str());
    return finish();
  };
  const auto succeed = [&] {
    root->SetAttribute("_result", "true");
    return finish();
  };

  if (request.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS || request.RootElement() == nullptr)
    return fail("Invalid request.");
  const tinyxml2::XMLElement *in = request.RootElement();
  const std::string command = Text(in, "cmd");
  if (command == "login") {
    const auto user = m_Users.find(Text(in, "username"));
    // refuseLogins refuses even a correct password; an unknown user and a wrong password get the
    // same message.
    if (m_Behaviour.refuseLogins || user == m_Users.end() || user->second.password != Text(in, "password"))
      return fail(kRefusedLoginMessage);
    // Session ids are "s" plus a counter, so each login makes a new session while older ones stay
    // valid.
    reply.cookie = "s" + std::to_string(++m_LastSession);
    m_Sessions[reply.cookie] = user->first;
    root->SetAttribute("user_id", static_cast<int64_t>(user->second.id));
    root->SetAttribute("purviews", user->second.purviews.c_str());
    return succeed();
  }
  // A non-numeric cmd gives 0, which reaches the invalid-command default.
  const int number = static_cast<int>(Number(in, "cmd", 0));
  std::string userName;
  if (NeedsSession(number)) {
    const auto found = m_Sessions.find(session);
    // endSessions spends one count and erases the session named, so this request and later ones on
    // that session fail with error code 1.
    if (m_Behaviour.endSessions > 0 || found == m_Sessions.end()) {
      if (m_Behaviour.endSessions > 0) --m_Behaviour.endSessions;
      if (found != m_Sessions.end()) m_Sessions.erase(found);
      root->SetAttribute("__error_code", 1);
      return fail(kSessionLostMessage);
    }
    userName = found->second;
  }
  // Null for commands without a session; only the session commands dereference it.
  User *const user = userName.empty() ? nullptr : &m_Users[userName];
  // A forwarding of the session's user, or null.
  const auto owned = [&](int64_t id) REQUIRES(m_Mutex) -> Attributes * {
    const auto found = m_Forwardings.find(id);
    // Only forwardings whose use_id equals the session user's id are returned, so another user's
    // record reads as not existing.
    if (found == m_Forwardings.end() || found->second["use_id"] != std::to_string(user->id)) return nullptr;
    return &found->second;
  };
  const auto notExist = [&](int64_t id) {
    return fail("The record where ID equals to " + std::to_string(id) + " is not exist.");
  };

  switch (number) {
    case kRegisterUser: {
      const std::string name = Text(in, "username");
      if (!m_Behaviour.allowRegister) return fail("Registering new users is not allowed.");
      // An empty name is refused with the same message as a taken one. The new user gets the next
      // shared id, and the password is not echoed back.
      if (name.empty() || m_Users.count(name) != 0) return fail("The user already exists.");
      User &added = m_Users[name];
      added.password = Text(in, "password");
      added.id = NextId();
      Attributes attributes = RecordAttributes(in);
      attributes.erase("password");
      attributes["id"] = std::to_string(added.id);
      Write(root, attributes);
      return succeed();
    }
    case kUpdateMyInfo: {
      // Replaces the stored info as a whole; id and username come from the session, not from the
      // request.
      Attributes attributes = RecordAttributes(in);
      attributes.erase("password");
      attributes["id"] = std::to_string(user->id);
      attributes["username"] = userName;
      user->info = attributes;
      Write(root, attributes);
      return succeed();
    }
    case kGetForwardings: {
      // matching follows m_Forwardings' ascending id order, so pages are stable between calls.
      std::vector<const Attributes *> matching;
      for (const auto &[id, forwarding] : m_Forwardings)
        if (forwarding.at("use_id") == std::to_string(user->id) && Matches(forwarding, in))
          matching.push_back(&forwarding);
      const int64_t perPage = Number(in, "count_per_page", 0);
      // Pages start at page_index times perPage, with a negative index taken as 0; perPage of 0 or
      // less lists everything. Example: 10 per page and page 2 give items 20 to 29.
      const int64_t first = perPage > 0 ? std::max<int64_t>(0, Number(in, "page_index", 0)) * perPage : 0;
      // The request's record attributes are echoed on the root, and sum_count counts every match,
      // not just the page.
      for (const tinyxml2::XMLAttribute *a = in->FirstAttribute(); a != nullptr; a = a->Next())
        if (!IsProtocolAttribute(a->Name())) root->SetAttribute(a->Name(), a->Value());
      root->SetAttribute("sum_count", static_cast<int64_t>(matching.size()));
      if (const tinyxml2::XMLElement *sets = in->FirstChildElement("attribute_index_sets"))
        root->InsertEndChild(sets->DeepClone(&out));
      // With omitItems, sum_count and the echoed conditions still go out.
      if (m_Behaviour.omitItems) return succeed();
      tinyxml2::XMLElement *items = out.NewElement("items");
      root->InsertEndChild(items);
      for (int64_t i = first; i < static_cast<int64_t>(matching.size()) && (perPage <= 0 || i < first + perPage); ++i) {
        tinyxml2::XMLElement *item = out.NewElement("i");
        Write(item, *matching[static_cast<size_t>(i)]);
        items->InsertEndChild(item);
      }
      return succeed();
    }
    case kReadForwarding: {
      const int64_t id = Number(in, "id", -1);
      const Attributes *forwarding = owned(id);
      if (forwarding == nullptr) return notExist(id);
      Write(root, *forwarding);
      return succeed();
    }
    case kAddForwarding: {
      Attributes attributes = RecordAttributes(in);
      const int64_t id = NextId();
      attributes["id"] = std::to_string(id);
      attributes["use_id"] = std::to_string(user->id);
      attributes["username"] = userName;
      // Both dates are set to today's day number.
      attributes["created"] = attributes["last_update_time"] = std::to_string(Today());
      m_Forwardings[id] = attributes;
      Write(root, attributes);
      return succeed();
    }
    case kUpdateForwarding: {
      const int64_t id = Number(in, "id", -1);
      Attributes *forwarding = owned(id);
      if (forwarding == nullptr) return notExist(id);
      // The request's attributes replace the record's; only created carries over, and attributes
      // the request leaves out are dropped.
      Attributes attributes = RecordAttributes(in);
      attributes["id"] = std::to_string(id);
      attributes["use_id"] = std::to_string(user->id);
      attributes["username"] = userName;
      attributes["created"] = (*forwarding)["created"];
      attributes["last_update_time"] = std::to_string(Today());
      *forwarding = attributes;
      Write(root, attributes);
      return succeed();
    }
    case kDeleteForwardings: {
      const std::string ids = Text(in, "ids");
      // Splits ids at commas, so "3,7" deletes 3 and then 7. Unknown ids and other users' ids are
      // skipped silently. An unreadable piece fails the request, but deletions made before it
      // remain.
      for (size_t start = 0; start < ids.size();) {
        const size_t end = std::min(ids.find(',', start), ids.size());
        try {
          const int64_t id = std::stoll(ids.substr(start, end - start));
          if (owned(id) != nullptr) m_Forwardings.erase(id);
        } catch (const std::exception &) {
          return fail("Invalid ids.");
        }
        start = end + 1;
      }
      return succeed();
    }
    case kGetAllowRegisterNewUser:
      root->SetAttribute("allow_register_new_user", m_Behaviour.allowRegister ? "true" : "false");
      return succeed();
    case kGetDefaultFreeForwardingDays:
      root->SetAttribute("default_free_forwarding_days", m_Behaviour.defaultFreeDays);
      return succeed();
    case kTestUserAccount: {
      const auto found = m_Users.find(Text(in, "username"));
      // Works without a session and ignores refuseLogins.
      if (found == m_Users.end() || found->second.password != Text(in, "password")) return fail(kRefusedLoginMessage);
      return succeed();
    }
    case kChangePassword:
      // The username given must be the session's own, and the old password must match.
      if (Text(in, "username") != userName || user->password != Text(in, "old_password"))
        return fail(kRefusedLoginMessage);
      user->password = Text(in, "new_password");
      return succeed();
    default:
      return fail(kInvalidCommandMessage);
  }
}

}  // namespace fakeweb
