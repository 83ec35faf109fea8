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
      std::string error;
      if (rebuild(context, &error)) {
        cells.restartFlag.SetValue(0);
        SetStatus(cells.statusText, GetLanguageText(kForwardingConnectedText));
      } else {
        SetStatus(cells.statusText, FormatLanguageText(kForwardingFailedText, error));
      }
      attempted = true;
      sinceAttempt.Restart();
    }
    platform::SleepMillis(timings.checkMillis);
  }
}
