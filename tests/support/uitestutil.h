// Helpers for tests of the UI model and the forms: running the main loop's UI work, freeing
// what a test left on the screen, and a message-box presenter that answers nothing.
#pragma once

#include <functional>
#include <vector>

#include "forms/jexxmsgbox.h"
#include "platform/ui/component.h"

namespace uitestutil {

// Generous: the loop work these tests wait for is due within milliseconds.
inline constexpr int kPumpMillis = 10000;

// Runs the UI model's due work, as the main loop does between messages, until done answers
// true or the time is over. True when done answered true.
bool PumpUntil(const std::function<bool()> &done, int timeoutMillis = kPumpMillis);
// Runs the due work for the given time.
void PumpFor(int millis);
// Frees every form left on the screen and every released object, and drops the messages
// left in the calling thread's queue (a closed modeless box posts WM_QUIT).
void FreeAllForms();

// Records each box it is shown; answers none, unless onPresent does something.
class RecordingPresenter : public CJexXMsgBoxPresenter {
 public:
  // Installs itself as the presenter; the destructor puts the console presenter back.
  RecordingPresenter();
  ~RecordingPresenter() override;
  RecordingPresenter(const RecordingPresenter &) = delete;
  RecordingPresenter &operator=(const RecordingPresenter &) = delete;

  void Present(TJexXFormMsgBox &box) override;

  // The boxes presented so far (null once freed).
  std::vector<platform::ui::Ref<TJexXFormMsgBox>> boxes;
  // Run at each presentation, when set.
  std::function<void(TJexXFormMsgBox &box)> onPresent;
};

}  // namespace uitestutil
