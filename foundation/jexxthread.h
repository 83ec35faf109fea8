// Library threads, the live-thread counter and the library's main thread.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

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
// touch it after a successful Start. Without it the owner calls WaitFor, then deletes it.
//
// Anything Execute throws is caught, logged with the thread's name and id, and ends only
// that thread.
class CJexXThread {
 public:
  explicit CJexXThread(bool freeOnTerminate);
  virtual ~CJexXThread();
  CJexXThread(const CJexXThread &) = delete;
  CJexXThread &operator=(const CJexXThread &) = delete;

  // Starts the thread. False when it was started before or the system refused a new thread
  // (the object is then still owned by the caller, whatever its free-on-terminate flag).
  [[nodiscard]] bool Start();
  // Returns when Execute has returned. Only for threads without free-on-terminate; not
  // from the thread itself.
  void WaitFor();

  // Only before Start.
  void SetFreeOnTerminate(bool freeOnTerminate) { m_FreeOnTerminate = freeOnTerminate; }
  void SetName(const std::string &name) { m_Name = name; }
  // The name is set before Start and only read afterwards, so any thread may read it.
  const std::string &GetName() const { return m_Name; }

 protected:
  // The thread's work; runs once on the new thread.
  virtual void Execute() = 0;

 private:
  static void ThreadMain(CJexXThread *thread);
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
class CJexXStandardThread : public CJexXThread {
 public:
  CJexXStandardThread(void *context, JexXThreadCallback callback, bool freeOnTerminate);

 protected:
  // Runs the callback; a null callback does nothing.
  void Execute() override;

 private:
  void *const m_Context;
  const JexXThreadCallback m_Callback;
};

// Starts a free-on-terminate CJexXStandardThread running callback(context, thread).
// False, with nothing started, when kMaxThreadCount threads are alive or the thread cannot
// be made or started. The limit is tested, not reserved: threads started at the same moment
// from several threads may pass it together. Any thread.
[[nodiscard]] bool StartThread(JexXThreadCallback callback, void *context);
// The same, with the thread's name set (it prefixes the thread's logged exceptions).
[[nodiscard]] bool StartNamedThread(const std::string &name, JexXThreadCallback callback, void *context);

// kMaxThreadCount.
int32_t GetMaxThreadCount();
// The number of live library thread objects. Any thread.
int32_t GetLiveThreadCount();
// Returns when the live-thread counter is 0, polling every kThreadWaitPollMillis. Main
// thread; never from a library thread (it would wait for itself).
void WaitForAllThreads();

// Records the calling thread as the library's main thread and gives it its message queue,
// so that messages posted to it wait until its message loop runs. The skeleton calls it on
// the main thread at the start of its run.
void RecordMainThread();
// True once RecordMainThread has run.
bool IsMainThreadRecorded();
// The kernel id of the recorded main thread; 0 before RecordMainThread.
int32_t GetMainThreadId();
// The calling thread's id, or -1 while the main thread is not recorded. Any thread.
int32_t GetCallingThreadId();
// True on the recorded main thread. Any thread.
bool IsMainThread();
