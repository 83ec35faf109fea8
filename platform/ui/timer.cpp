/*
 * Keeps the timer's main-loop schedule in step with its enabled flag and interval.
 */
#include "platform/ui/timer.h"

#include "platform/ui/mainloop.h"

namespace platform::ui {

Timer::Timer(Component *owner) : Component(owner) { Reschedule(); }

// The scheduled callback captures this, so it is cancelled before the timer goes.
Timer::~Timer() { internal::CancelTimer(this); }

void Timer::SetEnabled(bool enabled) {
  // An unchanged value returns early and so does not restart the interval.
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
  RaiseEvent(m_OnTimer, this);
}

void Timer::Reschedule() {
  if (m_Enabled && m_Interval > 0)
    internal::ScheduleTimer(this, m_Interval, [this] { Tick(); });
  else
    internal::CancelTimer(this);
}

}  // namespace platform::ui
