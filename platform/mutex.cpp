#include "platform/mutex.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

[[noreturn]] void Fault(const char *what) {
  std::fprintf(stderr, "platform::Mutex: %s\n", what);
  std::abort();
}

}  // namespace

void Mutex::Lock() {
  // A second Lock on the holding thread would wait for itself for ever.
  if (m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
    Fault("locked again by the thread that holds it");
  m_Mutex.lock();
  m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Mutex::Unlock() {
  m_Owner.store(std::thread::id(), std::memory_order_relaxed);
  m_Mutex.unlock();
}

void Mutex::AssertHeld() {
  if (m_Owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) Fault("not held by the calling thread");
}

void CondVar::Wait() {
  m_Mutex->AssertHeld();
  m_Mutex->m_Owner.store(std::thread::id(), std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(m_Mutex->m_Mutex, std::adopt_lock);
  m_Changed.wait(lock);
  lock.release();
  m_Mutex->m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool CondVar::WaitFor(uint32_t milliseconds) {
  m_Mutex->AssertHeld();
  m_Mutex->m_Owner.store(std::thread::id(), std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(m_Mutex->m_Mutex, std::adopt_lock);
  // libstdc++ waits on the steady clock: a change of the wall clock does not move the end.
  const bool signalled = m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds)) == std::cv_status::no_timeout;
  lock.release();
  m_Mutex->m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return signalled;
}

void CondVar::Signal() { m_Changed.notify_one(); }

void CondVar::SignalAll() { m_Changed.notify_all(); }

}  // namespace platform
