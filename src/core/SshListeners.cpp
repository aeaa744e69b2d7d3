#include "core/SshListeners.h"

#include "config/IPAddress.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/Registry.h"
#include "platform/SshLink.h"
#include "session/ProxyStage.h"
#include "session/Session.h"
#include "session/SshServer.h"

namespace {

// The host keys live beside the store.
std::string KeyDirectory() {
  std::string Store = RegistryPath();
  size_t Slash = Store.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Store.substr(0, Slash);
}

}  // namespace

TSshListeners::TSshListeners(TXARN& Server) : FServer(Server) {}

TSshListeners::~TSshListeners() = default;

void TSshListeners::Open() {
  if (Config.SSHPort == 0 && Config.AdminSSHPort == 0) return;
  if (!FSsh) {
    FSsh = std::make_unique<TSshServer>();
    // From the connections' threads; the log is the main thread's.
    FSsh->OnLog = [this](const std::string& Text) { FServer.Defer([this, Text] { FServer.LogLine(Text, "TRACE"); }); };
  }
  if (!FSsh->Ready()) {
    std::string Why;
    if (!FSsh->LoadKeys(KeyDirectory(), Why)) {
      FServer.LogError(Why + ".");
      FServer.LogLine("Server will not accept SSH connections...", "INIT");
      return;
    }
    for (const std::string& Made : FSsh->Keys().Made()) FServer.LogLine("Made SSH host key " + Made + "...", "INIT");
  }
  for (const std::string& Print : FSsh->Keys().Fingerprints()) FServer.LogLine("SSH host key " + Print, "INIT");
  struct TListener {
    uint16_t& Port;
    SOCKET& Socket;
    UINT Message;
    const char* Name;
  };
  for (TListener Each : {TListener{Config.SSHPort, FPlayer, WM_SSH_ACCEPT, "SSH player"},
                         TListener{Config.AdminSSHPort, FAdmin, WM_ADMIN_SSH_ACCEPT, "SSH administrative"}}) {
    if (Each.Port == 0) continue;
    FServer.LogLine(std::string("Creating ") + Each.Name + " listener...", "INIT");
    std::string Failure;
    Each.Socket = CreateStreamSocket(FServer.FAddress.IPv6);  // the family of the address it binds
    if (Each.Socket == INVALID_SOCKET) {
      Each.Socket = 0;
      Failure = "Error opening ";
    } else {
      SetSocketBuffers(Each.Socket, SessionReceiveBuffer, SessionSendBuffer + SessionInFlight);
      TSockAddrIn Address = FServer.FAddress;
      Address.Port = Each.Port;
      if (BindSocket(Each.Socket, Address) != 0)
        Failure = "Error binding ";
      else if (ListenSocket(Each.Socket, 4096) != 0)
        Failure = "Error initiating listen on ";
      else if (WSAAsyncSelect(Each.Socket, FServer.Handle(), Each.Message, FD_ACCEPT) != 0)
        Failure = "Error configuring ";
    }
    if (Failure.empty()) {
      FServer.LogLine(
          std::string("Listening for ") + Each.Name + " connections on port " + std::to_string(Each.Port) + "...",
          "INIT");
      continue;
    }
    int Error = WSAGetLastError();
    if (Each.Socket) CloseSocket(Each.Socket);
    Each.Socket = 0;
    Each.Port = 0;
    FServer.LogError(Failure + Each.Name + " listener (" + std::to_string(Error) + ")...");
  }
}

void TSshListeners::StopAccepting() {
  for (SOCKET Each : {FPlayer, FAdmin})
    if (Each > 0) WSAAsyncSelect(Each, FServer.Handle(), 0, 0);
}

void TSshListeners::Close(bool Log) {
  for (SOCKET* Each : {&FPlayer, &FAdmin}) {
    if (*Each <= 0) continue;
    if (Log)
      FServer.LogLine(Each == &FPlayer ? "Closing SSH player listener..." : "Closing SSH administrative listener...",
                      "DEINIT");
    CloseSocket(*Each);
    *Each = 0;
  }
  // Connections still in their handshake hold no session any more.
  if (FSsh) FSsh->StopAll();
}

void TSshListeners::Accept(SOCKET Listener, uint8_t Kind) {
  constexpr int MostPerNotice = 256;
  for (int Taken = 0; Taken < MostPerNotice; ++Taken) {
    if (Listener <= 0 || Listener != (Kind == skPlayer ? FPlayer : FAdmin) || !FSsh) return;  // closed meanwhile
    TSockAddrIn Peer;
    SOCKET Socket = AcceptSocket(Listener, &Peer);
    if (Socket == INVALID_SOCKET) {
      if (WSAGetLastError() != WSAEWOULDBLOCK)
        FServer.LogError("Aborting SSH connection (" + std::to_string(WSAGetLastError()) + ")...");
      return;
    }
    // A trusted proxy's header comes first, before any key exchange; it names the caller judged below.
    TIPAddress Caller = Peer.IPv6 ? TIPAddress::FromV6(Peer.Address6) : TIPAddress::FromV4(Peer.Address);
    FServer.FProxyStage->Take(Socket, Kind, Caller, Peer.Port, [this](const TArrival& Arrival) { Arrive(Arrival); });
  }
}

void TSshListeners::Arrive(const TArrival& Arrival) {
  SOCKET Socket = Arrival.Socket;
  uint8_t Kind = Arrival.Kind;
  // A header that finished after the stop began finds no listener to serve.
  if (!FServer.FOnline || FServer.ShuttingDown || !FSsh) {
    CloseSocket(Socket);
    return;
  }
  std::string Address = Arrival.Caller.ToString();
  // The rules of the session's admission, applied before any key exchange;
  // the session applies them again (and counts the address) once he is in.
  bool Allowed = true, Banned = false;
  AddressAdmission(Kind, Address, Allowed, Banned);
  std::string Refusal;
  if (!Allowed)
    Refusal = "Invalid source IP";
  else if (Banned)
    Refusal = "Banned source IP";
  else if (Kind == skPlayer && FServer.DisableLogins)
    Refusal = "Denying new connection";
  else if (Kind == skPlayer && Config.LimitIP && FServer.IsAddressConnected(Address))
    Refusal = "Attempted second connection for active IP";
  else if (FServer.AllocateNode() == 0)
    Refusal = "Connect not allowed.  No more sessions available";
  if (!Refusal.empty()) {
    FServer.LogLine(Refusal + " (SSH, " + Address + ").", "TRACE");
    SetLinger(Socket, true, 0);
    CloseSocket(Socket);
    return;
  }
  // The caller's own socket is his session's: its bytes pass through SSH.
  auto Link = TSshServer::Attach(Socket);
  auto Edge = std::make_shared<TCallerEdge>();
  Edge->Address = Address;
  TSession* Session = FServer.FNodes.NewSession(Socket, Kind, Address, "SSH", Edge);
  if (!Session) return;  // refused, and the socket closed with the link
  FSsh->StartCaller(std::move(Link), Kind, Edge, Config.SSHGraceTime);
  FServer.FNodes.WireSession(Session);
}
