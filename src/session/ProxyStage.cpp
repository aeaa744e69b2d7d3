#include "session/ProxyStage.h"

#include "platform/Messages.h"
#include "session/ProxyHeader.h"
#include "timing/KXTimer2.h"

namespace {
// The stage's own window: the number only has to differ from its other messages.
constexpr UINT WM_PROXY_SOCKET = WM_USER + 1;
}  // namespace

TProxyStage::TProxyStage(TTrusted Trusted, TLog Log) : FTrusted(std::move(Trusted)), FLog(std::move(Log)) {
  FWindow = std::make_unique<TWindow>("TProxyStage", [this](UINT Msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (Msg == WM_PROXY_SOCKET) OnNotice(static_cast<SOCKET>(wParam), WSAGetSelectEvent(lParam));
    return 0;
  });
}

TProxyStage::~TProxyStage() { Clear(); }

void TProxyStage::Take(SOCKET Socket, uint8_t Kind, const TIPAddress& Peer, uint16_t Port, THandOver HandOver,
                       bool Optional) {
  if (!FTrusted || !FTrusted(Peer)) {
    if (HandOver) HandOver(TArrival{Socket, Kind, Peer, Port, false});
    return;
  }
  TWaiting& Waiting = FWaiting[Socket];
  Waiting = TWaiting{};
  Waiting.Kind = Kind;
  Waiting.Peer = Peer;
  Waiting.Port = Port;
  Waiting.HandOver = std::move(HandOver);
  Waiting.Optional = Optional;
  Waiting.Limit = std::make_unique<TKXTimer2>();
  Waiting.Limit->SetInterval(LimitMs);
  Waiting.Limit->SetOnTrigger(
      [this, Socket] { Drop(Socket, "no PROXY header within " + std::to_string(LimitMs) + " ms"); });
  Waiting.Limit->SetEnabled(true);
  // A registration reports whatever has come already.
  if (WSAAsyncSelect(Socket, FWindow->Handle(), WM_PROXY_SOCKET, FD_READ | FD_CLOSE) != 0)
    Drop(Socket, "its socket could not be watched (" + std::to_string(WSAGetLastError()) + ")");
}

void TProxyStage::Clear() {
  while (!FWaiting.empty()) {
    SOCKET Socket = FWaiting.begin()->first;
    FWaiting.erase(FWaiting.begin());
    CloseSocket(Socket);
  }
}

void TProxyStage::OnNotice(SOCKET Socket, long Event) {
  if (Event == FD_READ || Event == FD_CLOSE) Read(Socket, Event == FD_CLOSE);
}

void TProxyStage::Read(SOCKET Socket, bool Ended) {
  auto It = FWaiting.find(Socket);
  if (It == FWaiting.end()) return;  // a notice from before the hand-over
  TWaiting& Waiting = It->second;
  // Looked at, not taken: only the header's own bytes leave the socket.
  std::string Seen = Waiting.Got;
  size_t Room = MaxProxyHeader > Seen.size() ? MaxProxyHeader - Seen.size() : 0;
  std::string Peeked(Room, '\0');
  int Got = Room ? RecvSocket(Socket, Peeked.data(), static_cast<int>(Room), true) : 0;
  if (Got < 0 && WSAGetLastError() == WSAEWOULDBLOCK && !Ended) return;
  bool EndOfStream = Ended || Got <= 0;
  Peeked.resize(Got > 0 ? static_cast<size_t>(Got) : 0);
  Seen += Peeked;
  TProxyResult Result = ParseProxyHeader(Seen, EndOfStream);
  if (Result.State == psNeedMore && Seen.size() >= MaxProxyHeader) {
    Result.State = psBad;
    Result.Reason = "header too long";
  }
  // Not a header's signature at all (Version unknown): where a header is optional, the bytes are the caller's.
  bool NoHeader = Waiting.Optional && Result.State == psBad && Result.Version == 0 && Waiting.Got.empty();
  if (Result.State == psBad && !NoHeader) {
    Drop(Socket, Result.Reason);
    return;
  }
  // Everything seen so far, or up to the header's end, belongs to the header.
  size_t Take = NoHeader ? 0 : (Result.State == psDone ? Result.Length : Seen.size()) - Waiting.Got.size();
  std::string Taken(Take, '\0');
  if (Take > 0 && RecvSocket(Socket, Taken.data(), static_cast<int>(Take)) != static_cast<int>(Take)) {
    Drop(Socket, "the connection failed while its PROXY header was read");
    return;
  }
  Waiting.Got += Taken;
  if (Result.State == psNeedMore) return;

  TArrival Arrival{Socket, Waiting.Kind, Waiting.Peer, Waiting.Port, false};
  if (!NoHeader && Result.Kind == pkProxied) {
    Arrival.Caller = Result.Source.Address;
    Arrival.Port = Result.Source.Port;
    Arrival.Proxied = true;
  }
  THandOver HandOver = std::move(Waiting.HandOver);
  FWaiting.erase(It);
  // The receiver registers the socket afresh; input that came meanwhile is reported to it then.
  WSAAsyncSelect(Socket, FWindow->Handle(), 0, 0);
  if (HandOver)
    HandOver(Arrival);
  else
    CloseSocket(Socket);
}

void TProxyStage::Drop(SOCKET Socket, const std::string& Why) {
  auto It = FWaiting.find(Socket);
  if (It == FWaiting.end()) return;
  std::string Peer = It->second.Peer.ToString();
  // The timer may be the one running this: it goes after its handler returns.
  std::unique_ptr<TKXTimer2> Limit = std::move(It->second.Limit);
  FWaiting.erase(It);
  CloseSocket(Socket);
  if (FLog) FLog("Closed a connection from proxy " + Peer + ": " + Why + ".");
  if (Limit) Limit->SetEnabled(false);
}
