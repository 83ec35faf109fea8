/*
 * Gives each thread a deque of ThreadMessages paired with a nonblocking eventfd, and files each
 * queue under its kernel thread id in a process-wide registry so any thread can post to it. Post
 * appends under the queue's mutex and then bumps the counter. The owning thread clears the counter
 * and tests the deque, and polls only when nothing is queued and no signal is taken; with
 * stopSignals it also polls a signalfd. The registry and a thread_local owner share each queue.
 * The owner's destruction at thread end removes the entry, while a poster that already copied the
 * pointer keeps the queue alive.
 */
#include "platform/messagequeue.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/errortext.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace platform {

namespace {

// The deque is what counts; the eventfd counter is only a wake-up hint, so its value need not
// match the number of messages queued.
class MessageQueue {
 public:
  explicit MessageQueue(int eventFd) : m_EventFd(eventFd) {}
  ~MessageQueue() { close(m_EventFd); }
  MessageQueue(const MessageQueue &) = delete;
  MessageQueue &operator=(const MessageQueue &) = delete;

  int GetEventFd() const { return m_EventFd; }

  void Post(const ThreadMessage &message) {
    {
      MutexLock guard(m_Mutex);
      // Queued before the counter is bumped, so a reader woken by the write always finds the
      // message in the deque.
      m_Messages.push_back(message);
    }
    const uint64_t one = 1;
    // The counter only wakes the reader; a failed write (counter saturated) still leaves it readable.
    [[maybe_unused]] const ssize_t written = write(m_EventFd, &one, sizeof one);
  }

  // Clears the wake-up counter first, so a post that comes after the test leaves it readable.
  bool TryTake(ThreadMessage *message) {
    uint64_t count = 0;
    // On the nonblocking eventfd this read fails with EAGAIN when the counter is already zero,
    // which is harmless because the deque is tested next either way.
    [[maybe_unused]] const ssize_t readBytes = read(m_EventFd, &count, sizeof count);
    MutexLock guard(m_Mutex);
    if (m_Messages.empty()) return false;
    *message = m_Messages.front();
    m_Messages.pop_front();
    return true;
  }

  // Takes the first message in the range; the wake-up counter stays as it is, so a reader
  // waiting for the other messages still wakes for them.
  bool TakeInRange(ThreadMessage *message, uint32_t first, uint32_t last) {
    MutexLock guard(m_Mutex);
    for (auto it = m_Messages.begin(); it != m_Messages.end(); ++it) {
      // The range is inclusive at both ends: with first 0x0200 and last 0x020E both of those
      // numbers match, and 0x020F does not.
      if (it->message < first || it->message > last) continue;
      *message = *it;
      m_Messages.erase(it);
      return true;
    }
    return false;
  }

 private:
  const int m_EventFd;
  Mutex m_Mutex;
  std::deque<ThreadMessage> m_Messages GUARDED_BY(m_Mutex);
};

// Queues by thread id. Never destroyed, so threads that end during exit can still unregister.
struct QueueRegistry {
  Mutex mutex;
  std::unordered_map<int32_t, std::shared_ptr<MessageQueue>> queues GUARDED_BY(mutex);
};

QueueRegistry &Registry() {
  static QueueRegistry *registry = new QueueRegistry;
  return *registry;
}

// Takes the calling thread's queue out of the registry when the thread ends.
class QueueOwner {
 public:
  QueueOwner(int32_t threadId, std::shared_ptr<MessageQueue> queue) : m_ThreadId(threadId), m_Queue(std::move(queue)) {}
  // Only the registry entry goes; the MessageQueue and its eventfd last while a poster still holds
  // its shared_ptr.
  ~QueueOwner() {
    QueueRegistry &registry = Registry();
    MutexLock guard(registry.mutex);
    registry.queues.erase(m_ThreadId);
  }
  QueueOwner(const QueueOwner &) = delete;
  QueueOwner &operator=(const QueueOwner &) = delete;

  MessageQueue &Queue() { return *m_Queue; }

 private:
  const int32_t m_ThreadId;
  const std::shared_ptr<MessageQueue> m_Queue;
};

thread_local std::unique_ptr<QueueOwner> t_QueueOwner;

// Makes the queue on the first call and returns the same one afterwards; on an eventfd failure it
// returns nullptr with *error set and registers nothing.
MessageQueue *OwnQueue(std::string *error) {
  if (t_QueueOwner != nullptr) return &t_QueueOwner->Queue();
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    SetError(error, ErrnoText("eventfd", errno));
    return nullptr;
  }
  auto queue = std::make_shared<MessageQueue>(fd);
  const int32_t threadId = GetCurrentThreadId();
  {
    QueueRegistry &registry = Registry();
    MutexLock guard(registry.mutex);
    registry.queues[threadId] = queue;
  }
  t_QueueOwner = std::make_unique<QueueOwner>(threadId, std::move(queue));
  return &t_QueueOwner->Queue();
}

// One signalfd for the process, made on first use; -1 when it could not be made.
int StopSignalFd(std::string *error) {
  static std::once_flag once;
  static int fd = -1;
  static int failure = 0;
  // call_once makes the signalfd a single time; errno is kept in failure so every later caller
  // gets the same reason.
  std::call_once(once, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) failure = errno;
  });
  if (fd < 0) SetError(error, ErrnoText("signalfd", failure));
  return fd;
}

std::atomic<bool> g_StopSignalsHandedOver{false};

bool TakeStopSignal(int signalFd, int *signalNumber = nullptr) {
  signalfd_siginfo info{};
  if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
  if (signalNumber != nullptr) *signalNumber = static_cast<int>(info.ssi_signo);
  return true;
}

}  // namespace

bool CreateThreadMessageQueue(std::string *error) { return OwnQueue(error) != nullptr; }

bool PostThreadMessage(int32_t threadId, const ThreadMessage &message) {
  std::shared_ptr<MessageQueue> queue;
  {
    QueueRegistry &registry = Registry();
    MutexLock guard(registry.mutex);
    const auto found = registry.queues.find(threadId);
    if (found == registry.queues.end()) return false;
    // The shared_ptr is copied under the registry lock and the post happens after releasing it, so
    // the write never runs under that lock and the queue stays valid even if its thread ends
    // meanwhile.
    queue = found->second;
  }
  queue->Post(message);
  return true;
}

bool GetThreadMessage(ThreadMessage *message, bool stopSignals, std::string *error) {
  bool received = false;
  return WaitThreadMessage(message, stopSignals, -1, &received, error);
}

bool WaitThreadMessage(ThreadMessage *message, bool stopSignals, int32_t timeoutMillis, bool *received,
                       std::string *error) {
  *received = false;
  MessageQueue *queue = OwnQueue(error);
  if (queue == nullptr) return false;
  const int signalFd = stopSignals ? StopSignalFd(error) : -1;
  if (stopSignals && signalFd < 0) return false;
  // For a negative timeout the deadline is unused. Example: a timeout of 30 at 1000 ms gives a
  // deadline of 1030, and a pass at 1012 polls for 18 ms.
  const uint64_t deadline = GetMonotonicMillis() + static_cast<uint64_t>(timeoutMillis < 0 ? 0 : timeoutMillis);
  for (;;) {
    if (queue->TryTake(message)) {
      *received = true;
      return true;
    }
    // Looked at on every pass: a hand-over while this thread waits takes effect at its next wake.
    const bool takeSignals = signalFd >= 0 && !g_StopSignalsHandedOver.load();
    if (takeSignals && TakeStopSignal(signalFd)) {
      *message = ThreadMessage{WM_QUIT, 0, 0};
      *received = true;
      return true;
    }
    int waitMillis = -1;
    if (timeoutMillis >= 0) {
      const uint64_t now = GetMonotonicMillis();
      // Time is up: true with *received false. A timeout of 0 gets here on the first empty pass
      // without ever polling.
      if (now >= deadline) return true;
      waitMillis = static_cast<int>(deadline - now);
    }
    pollfd fds[2] = {{queue->GetEventFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    // The poll result is not read: EINTR or readiness just starts another pass, where TryTake and
    // TakeStopSignal decide and the wait is recomputed from the deadline.
    if (poll(fds, takeSignals ? 2 : 1, waitMillis) < 0 && errno != EINTR) {
      SetError(error, ErrnoText("poll", errno));
      return false;
    }
  }
}

void HandOverStopSignals() { g_StopSignalsHandedOver.store(true); }

StopSignalWait WaitStopSignal(int wakeFd, int *signalNumber, std::string *error) {
  const int signalFd = StopSignalFd(error);
  if (signalFd < 0) return StopSignalWait::kFailed;
  for (;;) {
    if (TakeStopSignal(signalFd, signalNumber)) return StopSignalWait::kSignal;
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      SetError(error, ErrnoText("poll", errno));
      return StopSignalWait::kFailed;
    }
    // POLLERR and POLLHUP also count, so a wakeFd whose other end closes ends the wait too. When
    // both fds are ready in one poll, kWoken wins and the signal stays pending for a later call.
    if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return StopSignalWait::kWoken;
  }
}

bool PeekThreadMessage(ThreadMessage *message, uint32_t first, uint32_t last) {
  if (t_QueueOwner == nullptr) return false;
  return t_QueueOwner->Queue().TakeInRange(message, first, last);
}

}  // namespace platform
