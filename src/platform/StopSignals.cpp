#include "platform/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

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
  HWND Window = 0;
  UINT Msg = 0;
  int Descriptor = -1;
  std::unique_ptr<QSocketNotifier> Notifier;

  void OnReadable() {
    signalfd_siginfo Info{};
    while (::read(Descriptor, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info)) PostMessage(Window, Msg, 0, 0);
  }
};

TStopSignalWatcher::TStopSignalWatcher(HWND Window, UINT Msg) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Window = Window;
  FImpl->Msg = Msg;
  sigset_t Signals = StopSignals();
  FImpl->Descriptor = ::signalfd(-1, &Signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (FImpl->Descriptor < 0) return;
  FImpl->Notifier = std::make_unique<QSocketNotifier>(FImpl->Descriptor, QSocketNotifier::Read);
  TImpl* Impl = FImpl.get();
  QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated, [Impl] { Impl->OnReadable(); });
}

TStopSignalWatcher::~TStopSignalWatcher() {
  FImpl->Notifier.reset();
  if (FImpl->Descriptor >= 0) ::close(FImpl->Descriptor);
}
