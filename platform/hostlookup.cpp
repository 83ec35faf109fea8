#include "platform/hostlookup.h"

#include <errno.h>
#include <netdb.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/errortext.h"
#include "platform/wakeevent.h"

namespace platform {

// Shared by the owner and the C library's report of the end; whichever lets go last frees it.
struct HostLookupRequest {
  gaicb block{};  // first: the C library's list of requests points here
  std::string host;
  addrinfo hints{};
  WakeEvent done;
  std::atomic<int> holders{2};
};

namespace {

void LetGo(HostLookupRequest *request) {
  if (request->holders.fetch_sub(1) != 1) return;
  if (request->block.ar_result != nullptr) freeaddrinfo(request->block.ar_result);
  delete request;
}

// Runs on a thread of the C library once the lookup has finished.
void Finished(sigval value) {
  auto *request = static_cast<HostLookupRequest *>(value.sival_ptr);
  request->done.Signal();
  LetGo(request);
}

std::string LookupText(const std::string &host, const std::string &reason) {
  return "getaddrinfo(" + host + "): " + reason;
}

std::string LookupErrnoText(const std::string &host, int err) { return ErrnoText("getaddrinfo(" + host + ")", err); }

}  // namespace

HostLookup::~HostLookup() {
  if (m_Request != nullptr) LetGo(m_Request);
}

bool HostLookup::Start(const std::string &host, int family, std::string *error) {
  if (m_Request != nullptr) {
    SetError(error, LookupText(host, "started before"));
    return false;
  }
  auto *request = new (std::nothrow) HostLookupRequest;
  if (request == nullptr || !request->done.IsValid()) {
    SetError(error, request == nullptr ? LookupErrnoText(host, ENOMEM) : request->done.GetError());
    delete request;
    return false;
  }
  request->host = host;
  request->hints.ai_family = family;
  request->hints.ai_socktype = SOCK_STREAM;
  request->hints.ai_protocol = IPPROTO_TCP;
  request->block.ar_name = request->host.c_str();
  request->block.ar_request = &request->hints;
  sigevent report{};
  report.sigev_notify = SIGEV_THREAD;
  report.sigev_notify_function = &Finished;
  report.sigev_value.sival_ptr = request;
  gaicb *list[] = {&request->block};
  const int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &report);
  if (rc != 0) {
    SetError(error, rc == EAI_SYSTEM ? LookupErrnoText(host, errno) : LookupText(host, gai_strerror(rc)));
    delete request;
    return false;
  }
  m_Request = request;
  return true;
}

int HostLookup::GetFd() const { return m_Request != nullptr ? m_Request->done.GetFd() : -1; }

bool HostLookup::IsDone() const { return m_Request != nullptr && gai_error(&m_Request->block) != EAI_INPROGRESS; }

bool HostLookup::Take(std::vector<sockaddr_storage> *addresses, std::string *error) {
  if (m_Request == nullptr) {
    SetError(error, LookupText("", "not started"));
    return false;
  }
  const int rc = gai_error(&m_Request->block);
  if (rc != 0) {
    SetError(error, LookupText(m_Request->host, rc == EAI_INPROGRESS ? "lookup under way" : gai_strerror(rc)));
    return false;
  }
  try {
    addresses->clear();
    for (const addrinfo *entry = m_Request->block.ar_result; entry != nullptr; entry = entry->ai_next) {
      sockaddr_storage storage{};
      std::memcpy(&storage, entry->ai_addr, std::min<size_t>(entry->ai_addrlen, sizeof storage));
      addresses->push_back(storage);
    }
  } catch (const std::bad_alloc &) {
    SetError(error, LookupErrnoText(m_Request->host, ENOMEM));
    return false;
  }
  return true;
}

}  // namespace platform
