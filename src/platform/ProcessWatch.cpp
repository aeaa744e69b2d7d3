#include "platform/ProcessWatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QSocketNotifier>

struct TProcessWatch::TImpl {
  int Descriptor = -1;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::function<void()> Ended;
};

TProcessWatch::TProcessWatch(uint32_t ProcessId, std::function<void()> Ended) : FImpl(std::make_unique<TImpl>()) {
  if (ProcessId == 0) return;
  FImpl->Descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(ProcessId), 0));
  if (FImpl->Descriptor < 0) return;
  FImpl->Ended = std::move(Ended);
  FImpl->Notifier = std::make_unique<QSocketNotifier>(FImpl->Descriptor, QSocketNotifier::Read);
  TImpl* Impl = FImpl.get();
  QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated, [Impl] {
    // Once: the descriptor stays readable from now on.
    Impl->Notifier->setEnabled(false);
    std::function<void()> Ended = Impl->Ended;  // the callback may destroy this watch
    if (Ended) Ended();
  });
}

TProcessWatch::~TProcessWatch() {
  FImpl->Notifier.reset();
  if (FImpl->Descriptor >= 0) ::close(FImpl->Descriptor);
}

bool TProcessWatch::Valid() const { return FImpl->Descriptor >= 0; }
