#include "platform/ProcessWatch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <unordered_map>

namespace {

// Every watched process's pid descriptor sits in one epoll set, and the event
// loop waits on that set alone: a wake-up costs the same whether one game
// runs or a hundred. Main thread only, as the watches are.
class TProcessEnds {
 public:
  bool Add(int Descriptor, uint64_t& Key, std::function<void()>* Hook) {
    if (!EnsureSet()) return false;
    Key = FNextKey++;
    epoll_event Event{};
    Event.events = EPOLLIN;
    Event.data.u64 = Key;
    if (::epoll_ctl(FSet, EPOLL_CTL_ADD, Descriptor, &Event) != 0) return false;
    FWatches.emplace(Key, TEntry{Descriptor, Hook});
    return true;
  }

  void Remove(uint64_t Key) {
    auto It = FWatches.find(Key);
    if (It == FWatches.end()) return;
    ::epoll_ctl(FSet, EPOLL_CTL_DEL, It->second.Descriptor, nullptr);
    FWatches.erase(It);
  }

 private:
  struct TEntry {
    int Descriptor;
    std::function<void()>* Hook;
  };

  bool EnsureSet() {
    if (FSet >= 0) return true;
    FSet = ::epoll_create1(EPOLL_CLOEXEC);
    if (FSet < 0) return false;
    FNotifier = new QSocketNotifier(FSet, QSocketNotifier::Read);
    QObject::connect(FNotifier, &QSocketNotifier::activated, [this] { Handle(); });
    return true;
  }

  void Handle() {
    epoll_event Events[64];
    int Count = ::epoll_wait(FSet, Events, 64, 0);
    for (int Index = 0; Index < Count; ++Index) {
      // Looked up afresh each time: an earlier callback may have ended this watch.
      auto It = FWatches.find(Events[Index].data.u64);
      if (It == FWatches.end()) continue;
      // A copy: the callback may destroy its watch, and the hook with it.
      std::function<void()> Hook = *It->second.Hook;
      // Once: the descriptor stays readable from now on.
      Remove(It->first);
      Hook();
    }
  }

  int FSet = -1;
  QSocketNotifier* FNotifier = nullptr;  // lives as long as the process
  uint64_t FNextKey = 1;
  std::unordered_map<uint64_t, TEntry> FWatches;
};

TProcessEnds& ProcessEnds() {
  static TProcessEnds* Ends = new TProcessEnds;  // never destroyed: watches may outlive statics
  return *Ends;
}

}  // namespace

struct TProcessWatch::TImpl {
  int Descriptor = -1;
  uint64_t Key = 0;
  std::function<void()> Ended;
  std::function<void()> Hook;  // what the shared wait calls
};

TProcessWatch::TProcessWatch(uint32_t ProcessId, std::function<void()> Ended) : FImpl(std::make_unique<TImpl>()) {
  if (ProcessId == 0) return;
  FImpl->Descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(ProcessId), 0));
  if (FImpl->Descriptor < 0) return;
  FImpl->Ended = std::move(Ended);
  TImpl* Impl = FImpl.get();
  FImpl->Hook = [Impl] {
    Impl->Key = 0;
    std::function<void()> Ended = Impl->Ended;  // the callback may destroy this watch
    if (Ended) Ended();
  };
  if (!ProcessEnds().Add(FImpl->Descriptor, FImpl->Key, &FImpl->Hook)) {
    ::close(FImpl->Descriptor);
    FImpl->Descriptor = -1;
    FImpl->Key = 0;
  }
}

TProcessWatch::~TProcessWatch() {
  if (FImpl->Key != 0) ProcessEnds().Remove(FImpl->Key);
  if (FImpl->Descriptor >= 0) ::close(FImpl->Descriptor);
}

bool TProcessWatch::Valid() const { return FImpl->Descriptor >= 0; }

bool TProcessWatch::Ended() const {
  if (FImpl->Descriptor < 0) return false;
  pollfd Check{FImpl->Descriptor, POLLIN, 0};
  return ::poll(&Check, 1, 0) > 0;
}
