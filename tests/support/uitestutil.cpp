/*
 * Lets a test drive the UI model's due work without a main loop: PumpUntil polls a condition
 * between runs, PumpFor adds a time condition on top of it, and FreeAllForms clears the screen
 * before draining the thread's queue.
 */
#include "tests/support/uitestutil.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/messagequeue.h"
#include "platform/ui/form.h"
#include "platform/ui/mainloop.h"

namespace uitestutil {

namespace ui = platform::ui;

bool PumpUntil(const std::function<bool()> &done, int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    ui::RunDueWork();
    if (done()) return true;
    // done is asked before the deadline, so a condition met on the last pass still counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PumpFor(int millis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  // The extra second keeps PumpUntil's own limit from ending the loop before the deadline passes.
  PumpUntil([&] { return std::chrono::steady_clock::now() > deadline; }, millis + 1000);
}

void FreeAllForms() {
  while (!ui::GetScreen().GetForms().empty()) ui::Free(ui::GetScreen().GetForms().back());
  ui::RunDueWork();
  platform::ThreadMessage message;
  bool received = true;
  std::string error;
  // Drops one message per pass and stops at the first call that receives none or fails.
  while (received && platform::WaitThreadMessage(&message, false, 0, &received, &error)) {
  }
}

RecordingPresenter::RecordingPresenter() { SetMsgBoxPresenter(this); }

RecordingPresenter::~RecordingPresenter() { SetMsgBoxPresenter(nullptr); }

void RecordingPresenter::Present(TJexXFormMsgBox &box) {
  boxes.emplace_back(&box);
  if (onPresent) onPresent(box);
}

}  // namespace uitestutil
