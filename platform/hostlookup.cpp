#include "platform/hostlookup.h"

#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <new>
#include <thread>

#include "platform/errortext.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/wakeevent.h"

namespace platform {

// Shared by the owner and the lookup thread; whichever lets go last frees it.
struct HostLookupRequest {
  std::string host;
  addrinfo hints{};
  WakeEvent done;
  // Set by the lookup thread before `finished`, read by the owner after it.
  int result = 0;       // getaddrinfo's code
  int systemError = 0;  // errno for EAI_SYSTEM
  addrinfo *addresses = nullptr;
  std::atomic<bool> finished{false};
  std::atomic<int> holders{2};
};

namespace {

std::string LookupText(const std::string &host, const std::string &reason) {
  return "getaddrinfo(" + host + "): " + reason;
}

std::string LookupErrnoText(const std::string &host, int err) { return ErrnoText("getaddrinfo(" + host + ")", err); }

void LetGo(HostLookupRequest *request) {
  if (request->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (request->addresses != nullptr) freeaddrinfo(request->addresses);
  delete request;
}

void Resolve(HostLookupRequest *request) {
  // An owner that let go before any thread began wants no answer.
  if (request->holders.load(std::memory_order_acquire) > 1) {
    request->result = getaddrinfo(request->host.c_str(), nullptr, &request->hints, &request->addresses);
    if (request->result == EAI_SYSTEM) request->systemError = errno;
    request->finished.store(true, std::memory_order_release);
    request->done.Signal();
  }
  LetGo(request);
}

// The lookups waiting for a thread and the lookup threads. A thread takes lookups until none has
// come for kLookupThreadIdleMillis, then ends; a new lookup wakes an idle thread, or makes one
// while fewer than the limit run. Threads that stay a while serve a burst of lookups without a
// thread each, and are seldom ending just when the process ends. Made once, in static storage
// without allocating, and never destroyed: a lookup thread may still run while the process ends.
class LookupThreads {
 public:
  static LookupThreads &Get() {
    alignas(LookupThreads) static unsigned char storage[sizeof(LookupThreads)];
    static LookupThreads *const threads = Make(storage);
    return *threads;
  }

  bool Submit(HostLookupRequest *request, std::string *error) {
    MutexLock lock(m_Mutex);
    try {
      m_Waiting.push_back(request);
    } catch (const std::bad_alloc &) {
      SetError(error, LookupErrnoText(request->host, ENOMEM));
      return false;
    }
    // Each waiting lookup has an idle thread to take it.
    if (m_Waiting.size() <= static_cast<size_t>(m_Idle)) {
      m_Changed.Signal();
      return true;
    }
    if (m_Running >= kLookupThreadLimit) return true;
    std::string refusal;
    if (StartThread(&refusal)) {
      ++m_Running;
      return true;
    }
    // The threads that run take it; without one it would wait for ever.
    if (m_Running > 0) return true;
    m_Waiting.pop_back();
    SetError(error, refusal);
    return false;
  }

 private:
  LookupThreads() = default;

  static LookupThreads *Make(unsigned char *storage) {
    auto *threads = new (storage) LookupThreads;
    g_Forked = threads;
    // Without the handlers (the C library had no memory for them) only a forked child's lookups
    // can be lost; the programs start their children with posix_spawn, which runs none.
    (void)pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    return threads;
  }

  // A child has only the thread that forked: the parent's threads, their waits on the condition
  // and their lookups are not its own, and a lock that one of them held would never be let go.
  // The child starts afresh in the same storage, without the old state's destructors (which
  // would wait for those threads); waiting lookups are dropped there unfreed, and an owner of
  // one in the child waits out its limit.
  static LookupThreads *g_Forked;
  static void BeforeFork() NO_THREAD_SAFETY_ANALYSIS { g_Forked->m_Mutex.Lock(); }
  static void AfterForkInParent() NO_THREAD_SAFETY_ANALYSIS { g_Forked->m_Mutex.Unlock(); }
  static void AfterForkInChild() { new (g_Forked) LookupThreads; }

  // Made with every signal blocked, which the thread inherits and keeps: a stop signal sent to
  // the process must never be taken by a lookup thread.
  bool StartThread(std::string *error) REQUIRES(m_Mutex) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread;
    const ThreadStartResult started = StartSystemThread(&Run, this, &thread, error);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started != ThreadStartResult::kStarted) {
      if (started == ThreadStartResult::kNoMemory) SetError(error, ErrnoText("pthread_create", ENOMEM));
      return false;
    }
    thread.detach();
    return true;
  }

  static void Run(void *argument) {
    auto *self = static_cast<LookupThreads *>(argument);
    for (;;) {
      HostLookupRequest *request = nullptr;
      {
        MutexLock lock(self->m_Mutex);
        if (self->m_Waiting.empty()) {
          ++self->m_Idle;
          while (self->m_Waiting.empty() && self->m_Changed.WaitFor(kLookupThreadIdleMillis)) {
          }
          --self->m_Idle;
        }
        if (self->m_Waiting.empty()) {
          --self->m_Running;
          return;
        }
        request = self->m_Waiting.front();
        self->m_Waiting.pop_front();
      }
      Resolve(request);
    }
  }

  Mutex m_Mutex;
  std::list<HostLookupRequest *> m_Waiting GUARDED_BY(m_Mutex);  // a list allocates nothing until used
  CondVar m_Changed{&m_Mutex};  // a lookup came for an idle thread
  int m_Running GUARDED_BY(m_Mutex) = 0;
  int m_Idle GUARDED_BY(m_Mutex) = 0;  // threads waiting for a lookup
};

LookupThreads *LookupThreads::g_Forked = nullptr;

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
  try {
    request->host = host;
  } catch (const std::bad_alloc &) {
    SetError(error, LookupErrnoText(host, ENOMEM));
    delete request;
    return false;
  }
  request->hints.ai_family = family;
  request->hints.ai_socktype = SOCK_STREAM;
  request->hints.ai_protocol = IPPROTO_TCP;
  if (!LookupThreads::Get().Submit(request, error)) {
    delete request;
    return false;
  }
  m_Request = request;
  return true;
}

int HostLookup::GetFd() const { return m_Request != nullptr ? m_Request->done.GetFd() : -1; }

bool HostLookup::IsDone() const {
  return m_Request != nullptr && m_Request->finished.load(std::memory_order_acquire);
}

bool HostLookup::Take(std::vector<sockaddr_storage> *addresses, std::string *error) {
  if (m_Request == nullptr) {
    SetError(error, LookupText("", "not started"));
    return false;
  }
  if (!IsDone()) {
    SetError(error, LookupText(m_Request->host, "lookup under way"));
    return false;
  }
  if (m_Request->result != 0) {
    SetError(error, m_Request->result == EAI_SYSTEM ? LookupErrnoText(m_Request->host, m_Request->systemError)
                                                    : LookupText(m_Request->host, gai_strerror(m_Request->result)));
    return false;
  }
  try {
    addresses->clear();
    for (const addrinfo *entry = m_Request->addresses; entry != nullptr; entry = entry->ai_next) {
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
