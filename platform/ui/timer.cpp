#include "platform/ui/timer.h"

#include "platform/ui/mainloop.h"

namespace platform::ui {

Timer::Timer(Component *owner) : Component(owner) { Reschedule(); }

Timer::~Timer() { internal::CancelTimer(this); }

void Timer::SetEnabled(bool enabled) {
  if (enabled == m_Enabled) return;
  m_Enabled = enabled;
  Reschedule();
}

void Timer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == m_Interval) return;
  m_Interval = milliseconds;
  Reschedule();
}

void Timer::Tick() {
  // A copy, so the handler may replace itself or stop the timer while it runs.
  const std::function<void(Component *)> handler = m_OnTimer;
  if (handler) handler(this);
}

void Timer::Reschedule() {
  if (m_Enabled && m_Interval > 0)
    internal::ScheduleTimer(this, m_Interval);
  else
    internal::CancelTimer(this);
}

}  // namespace platform::ui
