// Library threads and the live-thread counter. The library's main thread, which every thread
// compares itself with, comes with them (jexxmainthread.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "foundation/jexxmainthread.h"
#include "platform/mutex.h"
#include "platform/threadsafety.h"

// New library threads are refused while this many are alive.
inline constexpr int32_t kMaxThreadCount = 1024;
// How often WaitForAllThreads looks at the live-thread counter.
inline constexpr uint32_t kThreadWaitPollMillis = 10;

// The base of every thread the system starts. A thread object counts itself in the
// process-wide live-thread counter from the end of its construction to the start of its
// destruction.
//
// Threads are always created suspended: Start runs Execute on a new thread (C++ cannot run
// a derived class's Execute before its constructor has finished). With free-on-terminate
// the object deletes itself on its own thread after Execute returns; the owner must not
// touch it after a successful Start. Without it the owner deletes it, after WaitFor or
// not: deleting a thread that still runs waits for Execute to return first.
//
// A class derived from this one calls WaitFor first thing in its destructor, before its own
// members go: the thread may still be running its Execute (CJexXStandardThread does so and
// is final; it is the thread class the system uses).
//
// Anything Execute throws is caught, logged with the thread's name and id, and ends only
// that thread.
class CJexXThread {
 public:
  virtual ~CJexXThread();
  CJexXThread(const CJexXThread &) = delete;
  CJexXThread &operator=(const CJexXThread &) = delete;

  // Starts the thread. False, with the reason in error, when it was started before, or the
  // system refused a new thread or memory ran out ("Memory not enough."): no thread runs
  // then, and the object is still the caller's, whatever its free-on-terminate flag.
  [[nodiscard]] bool Start(std::string *error);
  // Returns when Execute has returned; at once for a thread that was never started. Only for
  // threads without free-on-terminate; from the thread itself it returns at once.
  void WaitFor();

  // Only before Start.
  void SetFreeOnTerminate(bool freeOnTerminate) { m_FreeOnTerminate = freeOnTerminate; }
  void SetName(const std::string &name) { m_Name = name; }
  // The name is set before Start and only read afterwards, so any thread may read it.
  const std::string &GetName() const { return m_Name; }

 protected:
  explicit CJexXThread(bool freeOnTerminate);

  // The thread's work; runs once on the new thread.
  virtual void Execute() = 0;

 private:
  static void ThreadMain(void *thread);
  void ExecuteGuarded() noexcept;

  std::thread m_Thread;  // joinable only for a started thread without free-on-terminate
  bool m_Started = false;
  bool m_FreeOnTerminate;
  std::string m_Name;
};

// A callback of a library thread: the context given to the starter and the thread object.
using JexXThreadCallback = void (*)(void *context, CJexXThread *thread);

// A thread that runs one callback with a context pointer. Owns neither: the context stays
// with whoever passed it and must outlive the thread.
class CJexXStandardThread final : public CJexXThread {
 public:
  CJexXStandardThread(void *context, JexXThreadCallback callback, bool freeOnTerminate);
  // Waits for a thread that still runs (WaitFor).
  ~CJexXStandardThread() override;

 protected:
  // Runs the callback; a null callback does nothing.
  void Execute() override;

 private:
  void *const m_Context;
  const JexXThreadCallback m_Callback;
};

// Starts a free-on-terminate CJexXStandardThread running callback(context, thread).
// False, with the reason in error, when kMaxThreadCount threads are alive or the thread
// cannot be made or started: nothing runs then, no thread object is left and the live-thread
// counter is as before. The limit is tested, not reserved: threads started at the same moment
// from several threads may pass it together. Any thread.
[[nodiscard]] bool StartThread(JexXThreadCallback callback, void *context, std::string *error);
// The same, with the thread's name set (it prefixes the thread's logged exceptions).
[[nodiscard]] bool StartNamedThread(const std::string &name, JexXThreadCallback callback, void *context,
                                    std::string *error);

// The same for a thread its caller owns and joins: a started CJexXStandardThread without
// free-on-terminate, named, running callback(context, thread). Deleting it waits for the callback
// to return, so the owner wakes the thread first. Null, with the reason in error, where
// StartNamedThread fails. Any thread.
[[nodiscard]] std::unique_ptr<CJexXThread> StartOwnedThread(const std::string &name, JexXThreadCallback callback,
                                                            void *context, std::string *error);

// A Wait of a helper thread that only a wake or the stop ends.
inline constexpr uint32_t kHelperWaitForever = UINT32_MAX;

// A helper thread that its owner starts, wakes and joins, and whose callback sleeps between its
// rounds of work in Wait: until the owner wakes it, stops it, or the time of the wait passes. It
// never looks at a flag on a timer. Start and Stop are for one owner thread at a time; Wake and
// IsStopped for any thread; Wait for the helper thread.
class CJexXHelperThread {
 public:
  CJexXHelperThread() = default;
  // Stop.
  ~CJexXHelperThread();
  CJexXHelperThread(const CJexXHelperThread &) = delete;
  CJexXHelperThread &operator=(const CJexXHelperThread &) = delete;

  // Starts a thread (StartOwnedThread) that runs callback(context, thread); context must outlive
  // it. False with the reason when it cannot start, or "CJexXThread->The thread is started
  // already." while one runs.
  [[nodiscard]] bool Start(const std::string &name, JexXThreadCallback callback, void *context, std::string *error);
  // Tells the thread to stop, wakes it and waits for its end; at once when none runs. Not from
  // the helper thread.
  void Stop();
  // Ends the next Wait, or the one under way, at once.
  void Wake();
  // Waits until woken (since the last Wait returned), stopped, or milliseconds pass (no limit with
  // kHelperWaitForever). False once the thread is told to stop.
  bool Wait(uint32_t milliseconds);
  bool IsStopped();

 private:
  platform::Mutex m_Mutex;
  platform::CondVar m_Changed{&m_Mutex};
  bool m_Stop GUARDED_BY(m_Mutex) = false;
  bool m_Woken GUARDED_BY(m_Mutex) = false;
  std::unique_ptr<CJexXThread> m_Thread;  // the owner's
};
// kMaxThreadCount.
int32_t GetMaxThreadCount();
// The number of live library thread objects. Any thread.
int32_t GetLiveThreadCount();
// Returns when the live-thread counter is 0, polling every kThreadWaitPollMillis. Main
// thread; never from a library thread (it would wait for itself).
void WaitForAllThreads();
