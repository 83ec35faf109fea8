#include "manager/jexxforwardingkeeper.h"

#include "foundation/jexxlocale.h"
#include "foundation/jexxtimeout.h"
#include "platform/thread.h"

namespace {

void SetStatus(CJexXSyncWideString &statusText, const std::string &text) {
  // A status text that finds no memory leaves the old one; it is only a report.
  (void)statusText.Set(text.c_str());
}

}  // namespace

void RunForwardingKeeper(const CJexXForwardingKeeperCells &cells, JexXRebuildForwardingWorkers rebuild, void *context,
                         const CJexXForwardingKeeperTimings &timings) {
  SetStatus(cells.statusText, GetLanguageText(kForwardingStartingText));
  cells.restartFlag.SetValue(1);
  CJexXTimeout sinceAttempt;
  bool attempted = false;
  while (cells.stopFlag.GetValue() == 0) {
    if (cells.restartFlag.GetValue() != 0 && (!attempted || sinceAttempt.IsExpired(timings.retryMillis))) {
      // The flag is taken before the rebuild reads the forwardings, so that a change accepted
      // meanwhile sets it again and is not lost when the rebuild ends.
      cells.restartFlag.SetValue(0);
      std::string error;
      if (rebuild(context, &error)) {
        SetStatus(cells.statusText, GetLanguageText(kForwardingConnectedText));
      } else {
        cells.restartFlag.SetValue(1);
        SetStatus(cells.statusText, FormatLanguageText(kForwardingFailedText, error));
      }
      attempted = true;
      sinceAttempt.Restart();
    }
    platform::SleepMillis(timings.checkMillis);
  }
}
