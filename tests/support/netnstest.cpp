/*
 * Builds two new network namespaces joined by a veth pair: a helper thread unshares to create the
 * far one and keeps it open as a descriptor, then the calling thread unshares into the near one
 * and both ends are set up with the ip command. Work in the far namespace runs on short-lived
 * threads that setns into it, so the calling thread stays near. A failing step stores its reason
 * in m_Error and ends the setup there.
 */
#include "tests/support/netnstest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/errortext.h"
#include "tests/support/testutil.h"

namespace netnstest {
namespace {

constexpr const char *kIp = "/bin/ip";
constexpr const char *kNearLink = "bknear";
constexpr const char *kFarLink = "bkfar";
constexpr const char *kPrefix = "/30";
constexpr int kIpMillis = 30000;

// The per-thread path is needed because the threads of this process sit in different namespaces.
int OpenOwnNamespace() { return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

sockaddr_in Address(const char *address, int port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &in.sin_addr);
  return in;
}

}  // namespace

LinkedNamespaces::LinkedNamespaces() {
  m_Original = OpenOwnNamespace();
  if (m_Original < 0) {
    m_Error = platform::ErrnoText("open(/proc/thread-self/ns/net)", errno);
    return;
  }
  // Unsharing on a separate thread moves only that thread, so the far namespace is made without
  // moving the caller; the open descriptor keeps it alive after the thread ends.
  std::thread([this] {
    if (unshare(CLONE_NEWNET) != 0) {
      m_Error = platform::ErrnoText("unshare(CLONE_NEWNET) for the far namespace", errno);
      return;
    }
    m_Far = OpenOwnNamespace();
    if (m_Far < 0) m_Error = platform::ErrnoText("open(the far namespace)", errno);
  }).join();
  // When the far namespace could not be made, the caller is never moved.
  if (!m_Error.empty()) return;
  if (unshare(CLONE_NEWNET) != 0) {
    m_Error = platform::ErrnoText("unshare(CLONE_NEWNET) for the near namespace", errno);
    return;
  }
  // From here on the destructor must move the caller back to m_Original.
  m_Moved = true;
  // ip takes a namespace as a file path, so the far descriptor is named through this process's fd
  // folder.
  const std::string far = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_Far);
  if (!Ip({"link", "set", "lo", "up"}) ||
      !Ip({"link", "add", kNearLink, "type", "veth", "peer", "name", kFarLink, "netns", far}) ||
      !Ip({"addr", "add", std::string(kNearAddress) + kPrefix, "dev", kNearLink}) ||
      !Ip({"link", "set", kNearLink, "up"}))
    return;
  InFar([this] {
    if (!Ip({"link", "set", "lo", "up"}) || !Ip({"addr", "add", std::string(kFarAddress) + kPrefix, "dev", kFarLink}))
      return;
    Ip({"link", "set", kFarLink, "up"});
  });
}

LinkedNamespaces::~LinkedNamespaces() {
  if (m_Moved) (void)setns(m_Original, CLONE_NEWNET);
  if (m_Far >= 0) close(m_Far);
  if (m_Original >= 0) close(m_Original);
}

void LinkedNamespaces::InFar(const std::function<void()> &work) {
  // Capturing by reference is sound because join keeps work and this alive for the thread's whole
  // run.
  std::thread([&] {
    if (setns(m_Far, CLONE_NEWNET) != 0) {
      m_Error = platform::ErrnoText("setns(the far namespace)", errno);
      return;
    }
    work();
  }).join();
}

bool LinkedNamespaces::CutFar() {
  bool cut = false;
  InFar([&] { cut = Ip({"link", "set", kFarLink, "down"}); });
  return cut;
}

bool LinkedNamespaces::Ip(const std::vector<std::string> &args) {
  testutil::TempDir folder;
  // The child ip inherits the calling thread's namespace, so the same arguments act near or far
  // depending on where this runs.
  const testutil::ProcessResult result = testutil::RunProcess(kIp, args, folder.Path(), kIpMillis, true);
  if (result.exitCode == 0) return true;
  std::string command = kIp;
  for (const std::string &arg : args) command += " " + arg;
  m_Error = command + ": exit " + std::to_string(result.exitCode) + ": " + result.err;
  return false;
}

int ConnectTcp(const char *address, int port, int timeoutMillis) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // E.g. 2500 ms gives 2 seconds and 500000 microseconds.
  const timeval tv{timeoutMillis / 1000, (timeoutMillis % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const sockaddr_in to = Address(address, port);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ListenTcp(const char *address, int *port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  sockaddr_in at = Address(address, 0);
  socklen_t length = sizeof at;
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&at), length) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(at.sin_port);
  return fd;
}

}  // namespace netnstest
