/*
 * Gathers SIGTERM, SIGINT and SIGHUP into one set, which is blocked or unblocked on the calling
 * thread and watched through a signalfd. The watcher's notifier fires in the Qt main loop, which
 * drains the descriptor and calls OnStop once per signal read. A signalfd receives only signals
 * that are blocked, so BlockStopSignals must run first; otherwise the default action ends the
 * process. Both constructors share TImpl and differ only in what OnStop does.
 */
#include "platform/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>

#include "platform/Messages.h"

namespace {

sigset_t StopSignals() {
  sigset_t Signals;
  ::sigemptyset(&Signals);
  ::sigaddset(&Signals, SIGTERM);
  ::sigaddset(&Signals, SIGINT);
  ::sigaddset(&Signals, SIGHUP);
  return Signals;
}

}  // namespace

void BlockStopSignals() {
  sigset_t Signals = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
}

void UnblockStopSignals() {
  sigset_t Signals = StopSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &Signals, nullptr);
}

struct TStopSignalWatcher::TImpl {
  std::function<void()> OnStop;
  int Descriptor = -1;
  int Error = 0;
  std::unique_ptr<QSocketNotifier> Notifier;

  void Watch() {
    sigset_t Signals = StopSignals();
    // Nonblocking, so the drain loop in OnReadable stops with an error once the queue is empty
    // rather than waiting in the main loop.
    Descriptor = ::signalfd(-1, &Signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (Descriptor < 0) {
      // Kept for Active; the watcher then has no notifier and never calls OnStop.
      Error = errno;
      return;
    }
    Notifier = std::make_unique<QSocketNotifier>(Descriptor, QSocketNotifier::Read);
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
  }
  void OnReadable() {
    // Each read yields one whole signalfd_siginfo. Repeats of one signal that arrive while it is
    // still pending count as one.
    signalfd_siginfo Info{};
    while (::read(Descriptor, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info))
      if (OnStop) OnStop();
  }
};

TStopSignalWatcher::TStopSignalWatcher(HWND Window, UINT Msg) : FImpl(std::make_unique<TImpl>()) {
  FImpl->OnStop = [Window, Msg] { PostMessage(Window, Msg, 0, 0); };
  FImpl->Watch();
}

TStopSignalWatcher::TStopSignalWatcher(std::function<void()> OnStop) : FImpl(std::make_unique<TImpl>()) {
  FImpl->OnStop = std::move(OnStop);
  FImpl->Watch();
}

bool TStopSignalWatcher::Active(int* Error) const {
  if (Error) *Error = FImpl->Error;
  return FImpl->Descriptor >= 0;
}

TStopSignalWatcher::~TStopSignalWatcher() {
  // The notifier goes before the descriptor is closed, so it never watches a closed descriptor.
  FImpl->Notifier.reset();
  if (FImpl->Descriptor >= 0) ::close(FImpl->Descriptor);
}
