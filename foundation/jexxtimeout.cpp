/*
 * Keeps a start tick from GetTicks and tests elapsed time against it with IsTicksElapsed; without
 * startNow the start is 0.
 */
#include "foundation/jexxtimeout.h"

#include "foundation/jexxsystem.h"

CJexXTimeout::CJexXTimeout(bool startNow) : m_StartTick(startNow ? GetTicks() : 0) {}

bool CJexXTimeout::IsExpired(uint32_t milliseconds) { return IsTicksElapsed(m_StartTick, milliseconds); }

void CJexXTimeout::Restart() { m_StartTick = GetTicks(); }

uint32_t CJexXTimeout::GetStartTick() { return m_StartTick; }
