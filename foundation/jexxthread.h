// Library threads and the live-thread counter. The library's main thread, which every thread
// compares itself with, comes with them (jexxmainthread.h).
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "foundation/jexxmainthread.h"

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

// kMaxThreadCount.
int32_t GetMaxThreadCount();
// The number of live library thread objects. Any thread.
int32_t GetLiveThreadCount();
// Returns when the live-thread counter is 0, polling every kThreadWaitPollMillis. Main
// thread; never from a library thread (it would wait for itself).
void WaitForAllThreads();
