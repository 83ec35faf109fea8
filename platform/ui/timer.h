// A timer on the main loop: while enabled, its tick handler runs every interval.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/component.h"

namespace platform::ui {

class Timer : public Component {
 public:
  // Enabled, with an interval of 1000 ms, no handler.
  explicit Timer(Component *owner);
  ~Timer() override;

  bool IsEnabled() const { return m_Enabled; }
  // Enabling starts a new interval from now; disabling stops the ticks.
  void SetEnabled(bool enabled);
  uint32_t GetInterval() const { return m_Interval; }
  // A new interval restarts an enabled timer; 0 stops the ticks until it changes.
  void SetInterval(uint32_t milliseconds);
  void SetOnTimer(std::function<void(Component *sender)> handler) { m_OnTimer = std::move(handler); }

  // Runs the tick handler; called by the main loop when the timer is due.
  void Tick();

 private:
  void Reschedule();

  bool m_Enabled = true;
  uint32_t m_Interval = 1000;
  std::function<void(Component *)> m_OnTimer;
};

}  // namespace platform::ui
