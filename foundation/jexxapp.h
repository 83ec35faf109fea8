// The application skeleton: the base class of both programs' application objects, the
// program entry, the single-instance test and the texts of system errors. The product texts
// that the skeleton's programs set are in jexxproduct.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/jexxlock.h"

// The base of the program's one application object. The object is built as a global of
// the program before main runs; its constructor makes it the object that ProgramMain runs
// and GetJexXApp returns. Run, Main and the other hooks run on the main thread.
class CJexXApp {
 public:
  CJexXApp();
  virtual ~CJexXApp();
  CJexXApp(const CJexXApp &) = delete;
  CJexXApp &operator=(const CJexXApp &) = delete;

  // The program's whole work; its result is the exit code. Default: 0.
  virtual int32_t Main();
  // Runs before Main; false skips Main (exit code 0) but not the clean-up. Default: true.
  virtual bool Init();
  // After Main, before the library clean-up. Default: nothing.
  virtual void BeforeCleanup();
  // After the library clean-up, before the final wait for threads. Default: nothing.
  virtual void AfterCleanup();
  // Called before Main when another instance of the same executable runs. Default: nothing.
  virtual void OnAnotherInstance();

  // The whole life of the program: process set-up (stop signals blocked, SIGPIPE ignored,
  // umask 027, descriptor limit raised), library started, main thread recorded, Init, the
  // single-instance test, Main, BeforeCleanup, library clean-up (language tables freed, log
  // closed), AfterCleanup, then the wait for every library thread. Anything thrown on the
  // way is shown on standard error as "<title>: <message>", ends the run (no further hook)
  // and makes the exit code 1; the threads are still waited for. Called once, by ProgramMain.
  void Run();

  // 0 at the start of Run, then the result of Main (1 after an escaped exception).
  int32_t GetExitCode() const { return m_ExitCode; }
  // True when the single-instance test found another instance at start-up.
  bool IsAnotherInstance() const { return m_AnotherInstance; }
  // The run state other processes read over the program's pipe ("process_status"): 0 at
  // construction. Any thread.
  CJexXIntLock &GetProcessStatusCell() { return m_ProcessStatus; }
  // Why the program's job does not serve (its run state stays below serving), told with the run
  // state over the program's pipe ("return_msg"); "" while there is nothing to tell. Any thread.
  void SetProcessStatusText(const std::string &text);
  std::string GetProcessStatusText();

  // The number of command-line parameters after the program name.
  int32_t GetParamCount() const;
  // Parameter number index; 0 is the executable's full path; "" below 0 or above the count.
  std::string GetParam(int32_t index) const;
  // The program's title (SetAppTitle and GetAppTitle of jexxproduct.h), shown before messages
  // on standard error; the executable's file name until set. Any thread.
  void SetTitle(const std::string &title);
  std::string GetTitle();

 private:
  friend int ProgramMain(int argc, char **argv);
  // Writes "<title>: <message>" to standard error.
  void ShowException(const char *message) noexcept;

  CJexXIntLock m_ProcessStatus;
  CJexXLock m_StatusTextLock;
  std::string m_ProcessStatusText GUARDED_BY(m_StatusTextLock);
  int32_t m_ExitCode = 0;
  bool m_AnotherInstance = false;
  std::vector<std::string> m_Params;  // argv[1..]; set by ProgramMain before Run
};

// The program's application object, or null when none is built. Any thread.
CJexXApp *GetJexXApp();

// The program entry: call it from main (first thing, before any thread starts) with main's
// arguments. Runs the application object and returns its exit code; 1 when the program
// has no application object.
int ProgramMain(int argc, char **argv);

// The single-instance test: the first call takes the instance lock named after the
// executable's path (GetInstanceMutexName) and stores whether another process holds it;
// later calls return the stored answer. A lock that cannot be taken for another reason
// answers false (no other instance) and leaves an emergency-log line. Main thread.
bool IsAnotherInstanceRunning();
// Takes the named instance lock for the rest of the process's life; true when it is held
// elsewhere already.
bool CreateInstanceMutex(const std::string &name);
// The lock name of an executable path: lower-cased, with ".", ":", "\" and "/" as "_"
// ("/opt/Brannock/bin/BrannockService" gives "_opt_brannock_bin_brannockservice").
std::string GetInstanceMutexName(const std::string &executablePath);

// Today's local date as a date-time value: whole days since 1899-12-30.
double GetToday();

// The system's message for an errno value, in the language the environment names for
// messages (platform::SystemErrorMessage); "" when the system has none for it. Any thread.
std::string GetSystemErrorText(int32_t code);
// GetSystemErrorText of the calling thread's errno as it stands at the call; errno is kept.
// Any thread.
std::string GetLastErrorText();
