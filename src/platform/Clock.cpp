/*
 * Provides the timer service's millisecond clock and reports changes to the wall clock.
 * timeGetTime adds a shared offset, moved only by SetClockReading, to CLOCK_MONOTONIC.
 * TClockWatcher holds a timerfd armed far ahead that the kernel cancels each time the clock is
 * set. Its Qt notifier turns each cancellation into a posted WM_TIMECHANGE.
 */
#include "platform/Clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/Messages.h"

namespace {

std::atomic<uint32_t> GClockOffset{0};

uint32_t MonotonicMs() {
  timespec Now{};
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  uint64_t Ms = static_cast<uint64_t>(Now.tv_sec) * 1000u + static_cast<uint64_t>(Now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(Ms);
}

}  // namespace

DWORD timeGetTime() { return MonotonicMs() + GClockOffset.load(std::memory_order_relaxed); }

// Unsigned wrap keeps the offset exact: with a monotonic reading of 1000 and Now of 0xFFFFF000,
// the clock reads 0xFFFFF000 now and wraps to 0 after 4096 ms.
void SetClockReading(DWORD Now) { GClockOffset.store(Now - MonotonicMs(), std::memory_order_relaxed); }

struct TClockWatcher::TImpl {
  HWND Window = 0;
  int Timer = -1;
  std::unique_ptr<QSocketNotifier> Notifier;

  // An absolute wall-clock expiry far in the future: the timer never runs out,
  // but the kernel cancels it (and wakes us) whenever the clock is set.
  bool Arm() {
    timespec Now{};
    ::clock_gettime(CLOCK_REALTIME, &Now);
    itimerspec Spec{};
    Spec.it_value.tv_sec = Now.tv_sec + 50LL * 365 * 24 * 3600;
    return ::timerfd_settime(Timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &Spec, nullptr) == 0;
  }

  void OnReadable() {
    uint64_t Expirations = 0;
    ssize_t Result = ::read(Timer, &Expirations, sizeof Expirations);
    bool Changed = Result < 0 && errno == ECANCELED;
    // EAGAIN means nothing was pending, so the timer is still armed and is left as it is. A
    // cancelled timer is disarmed and must be armed again.
    if (Result < 0 && errno == EAGAIN) return;
    Arm();
    if (Changed) PostMessage(Window, WM_TIMECHANGE, 0, 0);
  }
};

TClockWatcher::TClockWatcher(HWND Window) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Window = Window;
  FImpl->Timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (FImpl->Timer < 0) return;
  if (!FImpl->Arm()) {
    ::close(FImpl->Timer);
    FImpl->Timer = -1;
    return;
  }
  FImpl->Notifier = std::make_unique<QSocketNotifier>(FImpl->Timer, QSocketNotifier::Read);
  TImpl* Impl = FImpl.get();
  QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated, [Impl] { Impl->OnReadable(); });
}

TClockWatcher::~TClockWatcher() {
  // The notifier is dropped first, so it never watches a descriptor number that has already been
  // closed.
  FImpl->Notifier.reset();
  if (FImpl->Timer >= 0) ::close(FImpl->Timer);
}

bool TClockWatcher::Active() const { return FImpl->Timer >= 0; }
