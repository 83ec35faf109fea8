// The service host: the one process-wide object that connects the manager to what stands in for
// the service control manager.
//
// A service is known by its name (1 to 64 letters, digits and "_.@-"). While it runs, its process
// holds the state file <run dir>/service.<name>.state locked and keeps "pid state" in it; a file
// that no live process holds reads as stopped. SIGTERM, SIGINT and SIGHUP are the stop control:
// the dispatcher thread takes them, runs the stop callback (the manager's whole shutdown), then
// posts WM_CLOSE and WM_QUIT to the main thread and reports the service stopped. When systemd
// started the program (NOTIFY_SOCKET), the host reports READY=1 once the program says it serves
// and STOPPING=1 when a stop begins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/jexxlock.h"
#include "foundation/jexxthread.h"
#include "platform/threadsafety.h"
#include "platform/servicestate.h"
#include "platform/wakeevent.h"

// Service states, numbered as the service control manager numbers them.
inline constexpr int32_t kServiceStopped = 1;
inline constexpr int32_t kServiceStartPending = 2;
inline constexpr int32_t kServiceStopPending = 3;
inline constexpr int32_t kServiceRunning = 4;
inline constexpr int32_t kServicePaused = 7;
// Controls.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;
// Stop asks the running service to stop, then looks every this many milliseconds, at most this
// long, whether it has stopped.
inline constexpr uint32_t kServiceStopPollMillis = 100;
inline constexpr uint32_t kServiceStopWaitMillis = 5000;
// The longest service name.
inline constexpr size_t kServiceNameMaxLength = 64;
// What a start is told when another process runs the service of its name.
inline constexpr const char *kServiceRunningAlready = "CJexXService->The service %s is running already.";

// The stop callback: runs the program's shutdown; false keeps the service running.
using JexXServiceStopCallback = bool (*)(void *context);

// Every field is read and written under the service lock (GetServiceLock), except the
// run-as-service cell, which is a lock cell of its own. The stop callback runs on the dispatcher
// thread with the service lock held: other threads that ask the host meanwhile wait for the
// whole shutdown.
class CJexXService {
 public:
  CJexXService() = default;
  // EndService.
  ~CJexXService();
  CJexXService(const CJexXService &) = delete;
  CJexXService &operator=(const CJexXService &) = delete;

  // 1 to kServiceNameMaxLength ASCII letters, digits and "_.@-".
  static bool IsValidServiceName(const std::string &name);

  // A copy of the name, taken under the service lock. Any thread.
  std::string GetServiceName();
  // Before StartDispatcherThread.
  void SetServiceName(const std::string &name);
  // The application window that gets WM_CLOSE at a stop (the main thread's; 0: none).
  void SetApplicationWindow(uintptr_t window);
  void SetStopCallback(JexXServiceStopCallback callback, void *context);
  // 1 when the program runs as a service (set by the program from its command line).
  CJexXIntLock &GetRunAsServiceCell() { return m_RunAsService; }
  // The service lock, re-entrant.
  CJexXLock &GetServiceLock() RETURN_CAPABILITY(m_Lock) { return m_Lock; }

  // The named service's state as its state file tells: the state its live holder wrote
  // (kServiceStartPending while it has written none), kServiceStopped when no live process
  // holds it, -1 when the name is empty, no state file exists or it cannot be read. Any thread.
  int32_t GetState();
  // GetState is kServiceRunning, under the service lock.
  bool IsRunning();
  // Asks the named service to stop: SIGTERM to the process that runs it, when it is running;
  // then looks every kServiceStopPollMillis, at most kServiceStopWaitMillis, whether it has
  // stopped. False with "CJexXService->Service name can't be empty." for an empty name, with
  // the system's text when the state cannot be read or the signal not sent; true with the
  // system's text when the service has no state file (it never ran here); true otherwise.
  [[nodiscard]] bool Stop(std::string *error);

  // Takes the state file of the name for this process and reports kServiceStartPending there,
  // so that no other start of the name gets past this point: kAcquired (also when this object
  // holds it already); kHeldElsewhere with kServiceRunningAlready (translated) when a live
  // process holds it; kFailed with the reason (an invalid name, a state file that is no
  // regular file, the system's text). Main thread.
  [[nodiscard]] platform::ServiceLockResult Register(std::string *error);
  // Registers the service (ServiceMain), hands the stop signals over from the main loop to the
  // dispatcher, and starts the dispatcher thread, which this object owns and EndService joins.
  // False with the reason when the service cannot be registered or the thread cannot start (or
  // runs already). Main thread.
  [[nodiscard]] bool StartDispatcherThread(std::string *error);
  // Register when not registered yet, then reports kServiceRunning. False with Register's
  // reason.
  [[nodiscard]] bool ServiceMain(std::string *error);
  // One control (nothing while the service is not registered): stop and shutdown run the stop
  // callback after STOPPING=1 is sent; when there is none or it answers true, WM_CLOSE goes to
  // the application window, WM_QUIT to the main thread, and the state becomes kServiceStopped;
  // pause and continue set kServicePaused and kServiceRunning; every control then reports the
  // state as it stands. Under the service lock.
  void ControlHandler(uint32_t control);
  // The state last reported; 0 before registration.
  int32_t GetReportedState();
  // Tells systemd that the program serves (READY=1), when it runs as a registered service.
  void ReportReady();
  // The program's end: wakes the dispatcher thread and waits for its end, reports the service
  // stopped when it was registered here and is not yet, and lets go of the state file. Never
  // touches a service that another process runs. Main thread.
  void EndService();

 private:
  static void DispatcherMain(void *context, CJexXThread *thread);
  void Dispatch();
  // Writes the reported state into the state file; a failure is logged once.
  void Report() REQUIRES(m_Lock);
  // Register, with the service lock held.
  platform::ServiceLockResult RegisterHeld(std::string *error) REQUIRES(m_Lock);

  CJexXLock m_Lock;
  std::string m_Name GUARDED_BY(m_Lock);
  uintptr_t m_ApplicationWindow GUARDED_BY(m_Lock) = 0;
  JexXServiceStopCallback m_StopCallback GUARDED_BY(m_Lock) = nullptr;
  void *m_StopContext GUARDED_BY(m_Lock) = nullptr;
  int32_t m_State GUARDED_BY(m_Lock) = 0;
  bool m_ReportFailureLogged GUARDED_BY(m_Lock) = false;
  platform::ServiceStateFile m_StateFile GUARDED_BY(m_Lock);  // held from registration on
  CJexXIntLock m_RunAsService;
  platform::WakeEvent m_Wake;                // ends the dispatcher
  std::unique_ptr<CJexXThread> m_Dispatcher;  // the main thread's
};

// The process-wide service host, made on first use.
CJexXService &GetJexXService();
