/*
 * Implements the shared state of a connection socket: a busy count that the destructor waits on, a
 * stop flag whose changes set or clear the wake event under m_StopLock, a partner link under
 * m_PartnerLock, and the serving loop's output under m_OutputLock. Send goes through the attached
 * output when a loop serves the socket, otherwise through the base class's blocking send. The
 * virtual hooks answer with neutral defaults for subclasses to replace.
 */
#include "worker/jexxsocket.h"

#include <utility>

#include "platform/thread.h"

CJexXSocket::CJexXSocket() = default;

CJexXSocket::CJexXSocket(int handle) { SetHandle(handle); }

CJexXSocket::CJexXSocket(int handle, bool datagram) { AdoptHandle(handle, datagram); }

CJexXSocket::~CJexXSocket() {
  while (m_Busy.GetValue() > 0) platform::SleepMillis(kBusyWaitMillis);
  CJexXLockGuard guard(m_StopLock);  // a SetStopFlag from another thread has finished
}

bool CJexXSocket::OnIdle() { return true; }

bool CJexXSocket::OnEndOfStream() { return true; }

void CJexXSocket::WaitThreads() {}

bool CJexXSocket::HasHeldInput() { return false; }

void CJexXSocket::ResumeHeldInput() {}

void CJexXSocket::AddBusy() { m_Busy.Increment(); }

void CJexXSocket::ReleaseBusy() { m_Busy.Decrement(); }

uint32_t CJexXSocket::GetIdleCallDelay() { return kNoIdleCall; }

bool CJexXSocket::IsStopRequested() { return m_StopFlag.GetValue() != 0; }

void CJexXSocket::SetStopFlag(int32_t value) {
  // Held until the wake event is signalled: the socket's thread may end and delete the socket as
  // soon as it sees the flag, and the destructor waits for this lock.
  CJexXLockGuard guard(m_StopLock);
  // The previous value is read under m_StopLock, so of two concurrent calls only one sees the
  // change and signals or clears the wake event.
  const int32_t previous = m_StopFlag.GetValue();
  m_StopFlag.SetValue(value);
  // The wake event stays signalled while the flag is set, so only a change touches it.
  if (value != 0 && previous == 0)
    SignalWake();
  else if (value == 0 && previous != 0)
    ClearWake();
}

CJexXSocket *CJexXSocket::GetPartner() {
  CJexXLockGuard guard(m_PartnerLock);
  return m_Partner;
}

void CJexXSocket::SetPartner(CJexXSocket *partner) {
  CJexXLockGuard guard(m_PartnerLock);
  m_Partner = partner;
}

// The busy count is raised before the partner lock is released, so the partner cannot be deleted
// between this read and the caller's use of it.
CJexXSocket *CJexXSocket::GetPartnerBusy() {
  CJexXLockGuard guard(m_PartnerLock);
  if (m_Partner != nullptr) m_Partner->AddBusy();
  return m_Partner;
}

// The busy count taken by GetPartnerBusy covers the SetStopFlag call and is released right after
// it.
void CJexXSocket::StopPartner() {
  CJexXSocket *partner = GetPartnerBusy();
  if (partner == nullptr) return;
  partner->SetStopFlag(1);
  partner->ReleaseBusy();
}

std::shared_ptr<CJexXSocketOutput> CJexXSocket::GetOutput() {
  CJexXLockGuard guard(m_OutputLock);
  return m_Output;
}

void CJexXSocket::SetOutput(std::shared_ptr<CJexXSocketOutput> output) {
  CJexXLockGuard guard(m_OutputLock);
  m_Output = std::move(output);
}

bool CJexXSocket::UseKeepAlive(const platform::TcpKeepAlive &figures, std::string *error) {
  if (IsDatagram()) return true;
  HandleUse use(*this);
  // A socket without a handle has nothing to configure and counts as a success.
  return use.Get() < 0 || platform::SetTcpKeepAlive(use.Get(), figures, error);
}

bool CJexXSocket::HasRoom() {
  const std::shared_ptr<CJexXSocketOutput> output = GetOutput();
  return output == nullptr || output->HasRoom();
}

int32_t CJexXSocket::Send(const void *data, int32_t length, CJexXIntLock *stop, uint32_t limitMillis) {
  // Nothing is sent for null data or a length of zero or less; the result is 0 and neither the
  // output nor the descriptor is touched.
  if (data == nullptr || length <= 0) return 0;
  const std::shared_ptr<CJexXSocketOutput> output = GetOutput();
  if (output == nullptr) return CJexXSocketBase::Send(data, length, stop, limitMillis);
  return output->Send(static_cast<const char *>(data), length, stop, limitMillis);
}
