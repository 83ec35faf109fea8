#include "worker/jexxsocketcontainer.h"

#include "platform/thread.h"

CJexXClientSocketContainer::~CJexXClientSocketContainer() {
  CJexXLockGuard guard(m_Lock);
  m_Sockets.Clear(true);
}

bool CJexXClientSocketContainer::Add(CJexXSocket *socket) {
  CJexXLockGuard guard(m_Lock);
  // Tested under the lock: a CloseAll that began cannot miss a socket added at the same moment.
  if (m_Closing.GetValue() > 0) return false;
  return m_Sockets.Add(socket, socket);
}

void CJexXClientSocketContainer::Remove(CJexXSocket *socket, bool deleteSocket) {
  CJexXLockGuard guard(m_Lock);
  m_Sockets.Remove(socket, deleteSocket);
}

void CJexXClientSocketContainer::StopEach() {
  // A socket in the set is not deleted yet: it deletes itself only after its on-close took it
  // out, which needs this lock.
  for (const auto &entry : m_Sockets) entry.second->SetStopFlag(1);
}

void CJexXClientSocketContainer::CloseAll() {
  {
    CJexXLockGuard guard(m_Lock);
    m_Closing.Increment();
    StopEach();
  }
  for (;;) {
    {
      CJexXLockGuard guard(m_Lock);
      if (m_Sockets.GetCount() == 0) break;
      StopEach();
    }
    platform::SleepMillis(kCloseAllPollMillis);
  }
  m_Closing.Decrement();
}

int32_t CJexXClientSocketContainer::GetUnpairedCount() {
  CJexXLockGuard guard(m_Lock);
  int32_t count = 0;
  for (const auto &entry : m_Sockets)
    if (entry.second->GetPartner() == nullptr) ++count;
  return count;
}

int32_t CJexXClientSocketContainer::GetCount() {
  CJexXLockGuard guard(m_Lock);
  return static_cast<int32_t>(m_Sockets.GetCount());
}
