// A forwarding server's XML web service for tests and benchmarks, written on plain POSIX
// sockets, OpenSSL and tinyxml2 from the protocol alone: it shares no code with the system's
// HTTP, XML or record units, so one mistake cannot sit on both sides.
//
// It listens on 127.0.0.1 or ::1 (an ephemeral port), speaks HTTP/1.1 with keep-alive, or HTTPS with a
// certificate a test made (testca.h). A POST's body is one request document; the reply is one
// document whose root carries "__error_code", "_result" and "_msg". "login" opens a session,
// which later requests name by the cookie "JEXXSESSION"; the numbered commands of the account
// work on an in-memory store of users and forwardings (dates as whole day numbers since
// 1899-12-30). It logs every request as it arrived and can be told to misbehave.
//
// Every wait is bounded and every thread ends when the service is destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "tests/support/testutil.h"

namespace fakeweb {

inline constexpr const char *kSessionCookie = "JEXXSESSION";
inline constexpr const char *kRefusedLoginMessage = "Invalid username or password.";
inline constexpr const char *kSessionLostMessage = "Session not exist,please login again.";
inline constexpr const char *kInvalidCommandMessage = "Invalid command.";
// The largest request head and body the service reads.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kMaxBodyBytes = 16u << 20;
// How long a kept-alive connection may stay silent before the service closes it.
inline constexpr int kIdleLimitMillis = 30000;

// One request as the service read it.
struct Request {
  int connection = 0;    // 1 for the service's first connection, 2 for the next ...
  int onConnection = 0;  // 1 for the first request of its connection
  std::string head;      // the request line and header lines, each ended by CR LF (the empty line left out)
  std::string body;
  std::string command;   // the body's "cmd"
  bool answered = false; // false when the service closed the connection instead of replying, or its reply
                         // could not be written

  // The header lines' names and values, in order (values without their outer blanks).
  std::vector<std::pair<std::string, std::string>> Headers() const;
  // The value of the first header of the name (compared without ASCII case); "" when none.
  std::string Header(const std::string &name) const;
};

// How the service answers. The counters are used up one per request they apply to.
struct Behaviour {
  bool refuseLogins = false;
  // The next n requests that need a session get "__error_code" 1, which ends their session.
  int endSessions = 0;
  // The next n requests that come on a kept-alive connection (not as its first request) get no
  // reply: the connection is closed once the request was read.
  int dropReused = 0;
  // The next n requests, on any connection, get no reply in the same way.
  int dropAll = 0;
  // A dropped request's connection is closed this long after the request was read (sooner when
  // the service is destroyed).
  int dropDelayMillis = 0;
  // Every connection is closed, without notice, once its reply went out.
  bool closeAfterReply = false;
  // The next n replies state a Content-Length longer than their body, then the connection closes.
  int shortBodies = 0;
  // The next n replies are "HTTP/1.1 500 Internal Server Error".
  int errorStatuses = 0;
  // The next n replies begin "HTTP/1.0 200 OK" and keep their connection open all the same
  // ("Connection: keep-alive").
  int http10Replies = 0;
  // The "Jexx-Protocol-Version" of every reply; empty: no such header.
  std::string protocolVersion = "2";
  // A pause before every reply (it ends early when the service is destroyed).
  int replyDelayMillis = 0;
  // Reply bodies are padded with blanks to this many bytes.
  size_t padReplyTo = 0;
  // Replies carry no Content-Length and end by closing the connection.
  bool unstatedLength = false;
  // A forwarding list comes without its "items" element.
  bool omitItems = false;
  bool allowRegister = true;
  int32_t defaultFreeDays = 30;
};

// The certificate and key of an HTTPS service (PEM files).
struct Tls {
  std::string certificateFile;
  std::string keyFile;
};

// Attributes of a stored record by name.
using Attributes = std::map<std::string, std::string>;

class FakeWebService {
 public:
  // HTTPS when tls is given; on ::1 with ipv6. Throws std::runtime_error when it cannot listen
  // or load the files.
  explicit FakeWebService(const Tls *tls = nullptr, bool ipv6 = false);
  // Closes every connection and waits for every thread.
  ~FakeWebService();
  FakeWebService(const FakeWebService &) = delete;
  FakeWebService &operator=(const FakeWebService &) = delete;

  int Port() const { return m_Port; }
  // The address text a login host option holds: "127.0.0.1:<port>", "https://127.0.0.1:<port>",
  // "[::1]:<port>" or "https://[::1]:<port>".
  std::string HostText() const;

  void SetBehaviour(const Behaviour &behaviour);
  Behaviour GetBehaviour();

  // The accounts: a user with its password, id and purviews text.
  void AddUser(const std::string &name, const std::string &password, int64_t id, const std::string &purviews = "");
  // The stored password of a user ("" for none) and the attributes UpdateMyInfo stored.
  std::string UserPassword(const std::string &name);
  Attributes UserInfo(const std::string &name);
  // Ends every open session (the next request that needs one gets "__error_code" 1).
  void EndAllSessions();

  // Stores a forwarding of the user: its attributes, with "id" (the next id), "use_id" and
  // "username" of the owner. Returns the id.
  int64_t AddForwarding(const std::string &owner, Attributes attributes);
  // Every stored forwarding, by id.
  std::map<int64_t, Attributes> Forwardings();

  // Every request so far, in the order they arrived.
  std::vector<Request> Requests();
  void ClearRequests();
  int Connections() const { return m_Connections.load(); }

  // The local date as a whole day number since 1899-12-30.
  static int64_t Today();

 private:
  struct User {
    std::string password;
    int64_t id = -1;
    std::string purviews;
    Attributes info;
  };
  struct Connection;
  struct Reply {
    int status = 200;
    std::string body;
    std::string cookie;  // a session to set
  };

  void Accept();
  void Serve(std::shared_ptr<Connection> connection);
  // The reply to one request's body.
  Reply Handle(const std::string &body, const std::string &session) REQUIRES(m_Mutex);
  int64_t NextId() REQUIRES(m_Mutex);
  // Waits that long; false when the service is being destroyed meanwhile.
  bool Pause(int millis);

  platform::Mutex m_Mutex;
  platform::CondVar m_Stopped{&m_Mutex};
  bool m_Stopping GUARDED_BY(m_Mutex) = false;
  Behaviour m_Behaviour GUARDED_BY(m_Mutex);
  std::map<std::string, User> m_Users GUARDED_BY(m_Mutex);
  std::map<std::string, std::string> m_Sessions GUARDED_BY(m_Mutex);  // session to user name
  std::map<int64_t, Attributes> m_Forwardings GUARDED_BY(m_Mutex);
  std::vector<Request> m_Requests GUARDED_BY(m_Mutex);
  std::vector<std::shared_ptr<Connection>> m_Open GUARDED_BY(m_Mutex);
  testutil::ServingThreads m_Serving;  // one thread per connection
  int64_t m_LastId GUARDED_BY(m_Mutex) = 0;
  int64_t m_LastSession GUARDED_BY(m_Mutex) = 0;
  std::atomic<int> m_Connections{0};
  void *m_TlsContext = nullptr;  // SSL_CTX, owned; null for plain HTTP
  bool m_Ipv6 = false;
  int m_Listen = -1;
  int m_Port = 0;
  std::thread m_Acceptor;
};

}  // namespace fakeweb
