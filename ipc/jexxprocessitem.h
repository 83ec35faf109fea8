// Supervised child processes: one worker process per item, started with its command line,
// asked for its state over its status pipe, and stopped in order within fixed time limits.
//
// A worker is told to end with the quit message (SIGTERM through the process's pidfd, which its
// main loop takes as WM_QUIT); one that still runs when the stop limit is over is ended with
// SIGKILL. A worker that ends by itself keeps its item running until the next Stop, or until its
// owner reaps it (ReapIfEnded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/jexxbaseitem.h"
#include "foundation/jexxlock.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "platform/childprocess.h"

// The run states that a worker reports over its pipe and its item records.
inline constexpr int32_t kProcessStatusStarting = 2;
inline constexpr int32_t kProcessStatusServing = 3;

// Time limits of a stop, all counted from its start: the quit and the wait for the process to
// end, in steps, with the pause between failed posts and between steps.
inline constexpr uint32_t kProcessStopLimitMillis = 30000;
inline constexpr uint32_t kProcessWaitStepMillis = 1000;
inline constexpr uint32_t kProcessPostRetryMillis = 300;
inline constexpr uint32_t kProcessWaitPauseMillis = 10;
// A started worker's pipe: how long the start waits for it to answer, how long one probe and
// the pause after a failed one take, and the limit of every request on it. A worker serves its
// pipe within milliseconds of its start, after its job runs, so the start asks it for its state
// as soon as the pipe answers.
inline constexpr uint32_t kProcessPipeStartMillis = 10000;
inline constexpr uint32_t kProcessPipeProbeMillis = 10;
inline constexpr uint32_t kProcessPipePauseMillis = 5;
inline constexpr uint32_t kProcessPipeRequestMillis = 10000;

// The time limits of one item; the programs keep the defaults, tests shorten them.
struct CJexXProcessTimeLimits {
  uint32_t stopMillis = kProcessStopLimitMillis;
  uint32_t waitStepMillis = kProcessWaitStepMillis;
  uint32_t postRetryMillis = kProcessPostRetryMillis;
  uint32_t killWaitMillis = platform::kKilledProcessWaitMillis;
  uint32_t pipeStartMillis = kProcessPipeStartMillis;
  uint32_t pipeRequestMillis = kProcessPipeRequestMillis;
  uint32_t pipeGoneMillis = kNamedPipeGoneWaitMillis;
};

// One child process: the job's id, the executable and its parameters, the process while it
// runs, and the run state its worker last reported.
//
// A start and a stop each hold the item busy for their whole run; a second start or stop of a
// busy item is refused at once ("CJexXProcess->Start process in progress."). The busy test and
// its raise are one step, so two of them never run at once. The process and its ids are written
// only by the thread that holds the item busy; the busy and status cells and the ids may be read
// by any thread. The record fields (id, title, file name, parameters, times) are plain values set
// by the owner before a start.
class CJexXProcessItem : public CJexXBaseIdItem,
                         public CJexXBaseTitleItem,
                         public CJexXBaseFileNameItem,
                         public CJexXBaseParametersItem,
                         public CJexXBaseStartTimeItem,
                         public CJexXBaseLastUpdateTimeItem {
 public:
  CJexXProcessItem();
  // Lets go of a process still held (it is reaped once it ends; it is not stopped).
  virtual ~CJexXProcessItem();
  CJexXProcessItem(const CJexXProcessItem &) = delete;
  CJexXProcessItem &operator=(const CJexXProcessItem &) = delete;

  // After a successful start, on the starting thread, with the item busy. Base: nothing.
  virtual void OnProcessStarted();
  // At the beginning of a stop of a running item. Base: nothing.
  virtual void OnProcessStopping();
  // After the process ended or was given up, before the ids are reset. Base: nothing.
  virtual void OnProcessStopped();
  // Asks the process for its run state: *alive (may be null) and the status cell. Base: true.
  [[nodiscard]] virtual bool RefreshProcessStatus(bool *alive, std::string *error);

  // Starts the file with the command line BuildCommandLine(parameters, extraArguments). hide and
  // waitForIdle have nothing to act on here (no window; the pipe wait that follows covers
  // readiness), nor has waitMillis. False: the item is busy; the parameters could not be made
  // (GetParametersError, nothing is started); a process is held already; the system's reason
  // when the process cannot be created. The item stays idle after a failure.
  [[nodiscard]] bool StartProcess(bool hide, bool waitForIdle, const std::string &extraArguments, uint32_t waitMillis,
                                  std::string *error);
  // True at once when the item has a process; else StartProcess without extra arguments.
  [[nodiscard]] bool Start(bool hide, bool waitForIdle, uint32_t waitMillis, std::string *error);
  // Stops the process: OnProcessStopping, the quit message (repeated every postRetryMillis until
  // it is sent or the stop limit passes; a process that is gone counts as sent); with wait, the
  // wait for the process to end in steps of waitStepMillis. When the stop limit passes first,
  // "CJexXProcess->Wait process %s finishing timeout." is logged; a process still running then,
  // or one the quit message never reached, is ended with SIGKILL and "CJexXProcess->Force
  // terminate process %s success." (or "failed.") is logged. Then OnProcessStopped, and the ids
  // and the start time become 0; the status cell keeps its value. An item without a process
  // returns true at once and calls no hook. False only for a busy item.
  [[nodiscard]] bool Stop(bool wait, std::string *error);

  // When the process has ended by itself: reaps it, calls OnProcessStopped, resets the ids and
  // the start time, sets the status cell to 1 (no answer), and gives its exit code (the
  // negated signal number when a signal ended it). False, nothing changed, while it runs,
  // when the item has no process, or when a start or stop holds the item busy. Any thread.
  [[nodiscard]] bool ReapIfEnded(int *exitCode);

  // "." and, for each of parameters and extraArguments that is not empty, one space and that
  // text; "" when both are empty (the process then gets no parameters). The "." stands for the
  // program's name: the process's first parameter is the first word of the parameters.
  static std::string BuildCommandLine(const std::string &parameters, const std::string &extraArguments);
  // The argument words a start gives the process: BuildCommandLine of the parameters and the
  // extra arguments split as platform::SplitCommandLine splits, the file name in place of the
  // first word.
  std::vector<std::string> GetArgumentWords(const std::string &extraArguments) const;

  // The process id, 0 while the item has none; the id of the thread that takes the quit
  // message (the process id here). Any thread.
  uint64_t GetProcessId() { return static_cast<uint64_t>(m_ProcessId.GetValue()); }
  uint64_t GetMainThreadId() { return static_cast<uint64_t>(m_MainThreadId.GetValue()); }
  // Above 0 while a start or a stop runs. Any thread.
  CJexXIntLock &GetBusyCell() { return m_Busy; }
  // The worker's run state as last reported: 1 unknown or no answer, 2 starting, 3 serving. Any thread.
  CJexXIntLock &GetStatusCell() { return m_Status; }

  // Set by the command-line builders when the parameters could not be made: every start then
  // fails with this text and starts nothing. Empty when the parameters are good. Not while the
  // item is busy.
  void SetParametersError(const std::string &error) { m_ParametersError = error; }
  const std::string &GetParametersError() const { return m_ParametersError; }

  // Not while the item is busy.
  void SetTimeLimits(const CJexXProcessTimeLimits &limits) { m_TimeLimits = limits; }
  const CJexXProcessTimeLimits &GetTimeLimits() const { return m_TimeLimits; }

 private:
  // Raises busy when it is 0 and says so; the test and the raise are one step.
  bool TryRaiseBusy(std::string *error);
  // SIGKILL, the log line of its result, and a bounded wait for the end.
  void ForceTerminate();

  CJexXLock m_BusyLock;  // makes the busy test and raise one step
  CJexXIntLock m_Busy;
  CJexXIntLock m_Status;
  CJexXInt64Lock m_ProcessId;
  CJexXInt64Lock m_MainThreadId;
  platform::ChildProcess m_Process;  // the holder of busy's
  std::string m_ParametersError;
  CJexXProcessTimeLimits m_TimeLimits;
};

// A process item whose worker serves a status pipe. The pipe client's name is set by the owner
// (a derived class, when the process id is known, before it runs this class's OnProcessStarted).
// Every request on the pipe is limited to pipeRequestMillis, so no status query and no stop waits
// for ever on a worker that does not answer, and each request has a connection of its own.
class CJexXXmlNamedPipeProcessItem : public CJexXProcessItem {
 public:
  CJexXXmlNamedPipeProcessItem() = default;
  ~CJexXXmlNamedPipeProcessItem() override;

  // With a process: for at most pipeStartMillis, waits for the pipe to answer and for a status
  // refresh to succeed (kProcessPipePauseMillis pauses); when the time passes, logs
  // "NamedPipeProcess.OnStartProcess.RefreshProcessStatus:" followed by the last error.
  void OnProcessStarted() override;
  // With a process: sends the pipe's shutdown command (its result is not looked at).
  void OnProcessStopping() override;
  // With a process: closes the client's connection, then waits (at most pipeGoneMillis) until
  // the pipe no longer answers.
  void OnProcessStopped() override;
  // One exchange on the worker's pipe, limited to pipeRequestMillis; the connection is closed
  // after it, so that the manager holds none between its requests and the worker's pipe serves
  // any other client meanwhile. False with the exchange's error.
  [[nodiscard]] bool SendRequest(CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply, std::string *error);
  // The two halves of SendRequest, for a caller that asks several workers at once: the request
  // goes out, then the reply is read and the connection closed (also after a failed half).
  [[nodiscard]] bool BeginRequest(CJexXTinyXmlDoc &request, std::string *error);
  [[nodiscard]] bool EndRequest(CJexXTinyXmlDoc &reply, std::string *error);
  // Sends kGetProcessStatus. A failed exchange: status 1, false with its error. A reply with
  // "return_value" true: *alive true and status := its "process_status" (1 when absent);
  // otherwise status 1 and *error := its "return_msg"; true either way. The status message
  // becomes the reply's "return_msg" ("" when absent), or the error of a failed exchange.
  [[nodiscard]] bool RefreshProcessStatus(bool *alive, std::string *error) override;

  // What the last status refresh said besides the state: the worker's reason for a state below
  // serving, or why it got no answer. Any thread.
  std::string GetStatusMessage();

  CJexXXmlNamedPipeClient &GetPipeClient() { return m_PipeClient; }

 private:
  void SetStatusMessage(const std::string &message);

  CJexXXmlNamedPipeClient m_PipeClient;
  CJexXLock m_StatusMessageLock;
  std::string m_StatusMessage GUARDED_BY(m_StatusMessageLock);
};
