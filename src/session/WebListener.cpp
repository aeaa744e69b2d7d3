/*
 * Serves the web terminal page and turns WebSocket callers into ordinary session sockets.
 * TWebListener accepts on a Winsock listener notified through its hidden window, then wraps each
 * socket in a Qt TCP or TLS socket owned by a TWebCaller. The caller peeks at the HTTP head and
 * either serves one fixed page file or hands the socket to the QWebSocketServer. HandshakeDone
 * matches each finished WebSocket to its caller, and Relay bridges its binary frames to one end of
 * a socket pair whose other end goes to OnCaller. Every caller leaves FCallers through Finished
 * and is deleted later.
 */
#include "session/WebListener.h"

#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <utility>

#include "config/IPAddress.h"
#include "session/HttpRequest.h"

namespace {

// Posted to the listener's window by WSAAsyncSelect when the listener has connections to accept.
constexpr UINT WM_WEB_ACCEPT = WM_USER + 120;
// A listener holds a whole burst of callers, as the Telnet listener does.
constexpr int WebBacklog = 4096;
// Bounds how many connections a single accept notice takes in one pass of Accept.
constexpr int MostPerNotice = 256;
// Each binary message sent to the caller carries at most 16384 bytes of the session's output.
constexpr qint64 ChunkToCaller = 16 * 1024;

// The page's files; nothing else is served and no path is taken from a request.
struct TPageFile {
  const char* Path;
  const char* Resource;
  const char* Type;
};
// A request target must equal a Path exactly; "/" and "/index.html" serve the same resource.
constexpr TPageFile PageFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/terminal.js", ":/web/terminal.js", "text/javascript; charset=utf-8"},
    {"/xterm.js", ":/web/xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", ":/web/xterm.css", "text/css; charset=utf-8"},
};

}  // namespace

// The page lives in the server's static library: its resources are registered
// by hand, once, before the first request (outside any namespace, as Qt asks).
static void LoadWebPage() {
  // The static local is initialized once, so the registration runs on the first listener only.
  static const bool Loaded = [] {
    Q_INIT_RESOURCE(WebPage);
    return true;
  }();
  (void)Loaded;
}

// ---- One connection ---------------------------------------------------------

TWebCaller::TWebCaller(TWebListener& Listener, QTcpSocket* Socket, std::string Peer)
    : FListener(Listener), FSocket(Socket), FPeer(std::move(Peer)) {
  Socket->setParent(this);
  // A head that never ends must not fill memory: past the cap it is refused.
  Socket->setReadBufferSize(static_cast<qint64>(MaxHttpHead));
  FDeadline = new QTimer(this);
  FDeadline->setSingleShot(true);
  // One deadline covers every stage. In wsEnding or wsRelaying the reason is empty, and End then
  // logs nothing.
  connect(FDeadline, &QTimer::timeout, this, [this] {
    End(FStage == wsEncrypting    ? "did not finish its TLS handshake in time"
        : FStage == wsReadingHead ? "did not send its request in time"
        : FStage == wsUpgrading   ? "did not finish its WebSocket handshake in time"
                                  : "");
  });
  FDeadline->start(TWebListener::HeadTimeoutMs);
  // A caller who leaves before sending a head ends quietly. After the upgrade, other handlers deal
  // with disconnects.
  connect(Socket, &QAbstractSocket::disconnected, this, [this] {
    if (FStage == wsReadingHead || FStage == wsEncrypting) End("");
  });
  // The socket being destroyed while upgrading is read as the WebSocket server refusing the
  // handshake.
  connect(Socket, &QObject::destroyed, this, [this] {
    if (FStage == wsUpgrading) End("WebSocket handshake refused");
  });
  connect(Socket, &QIODevice::readyRead, this, [this] {
    if (FStage == wsReadingHead) ReadHead();
  });
  if (auto* Tls = qobject_cast<QSslSocket*>(Socket)) {
    FStage = wsEncrypting;
    // Bytes that came in with the TLS handshake may already be buffered, so the head is read as
    // soon as encryption is up instead of waiting for readyRead.
    connect(Tls, &QSslSocket::encrypted, this, [this] {
      FStage = wsReadingHead;
      ReadHead();
    });
    connect(Tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& Errors) {
      End("TLS handshake failed (" +
          (Errors.isEmpty() ? std::string("?") : Errors.first().errorString().toStdString()) + ")");
    });
    connect(Tls, &QAbstractSocket::errorOccurred, this, [this, Tls](QAbstractSocket::SocketError) {
      if (FStage == wsEncrypting) End("TLS handshake failed (" + Tls->errorString().toStdString() + ")");
    });
    QSslConfiguration Tuning = Tls->sslConfiguration();
    Tuning.setLocalCertificate(Listener.FCertificate);
    Tuning.setPrivateKey(Listener.FKey);
    // No certificate is asked of the caller.
    Tuning.setPeerVerifyMode(QSslSocket::VerifyNone);
    Tls->setSslConfiguration(Tuning);
    Tls->startServerEncryption();
  } else if (Socket->bytesAvailable() > 0) {
    ReadHead();
  }
}

// Signals are cut first, so deleting the sockets does not call back into End or Finished. QPointer
// data() is null for a socket already destroyed.
TWebCaller::~TWebCaller() {
  // Nothing they say while they go reaches this half-destroyed caller.
  if (FWebSocket) FWebSocket->disconnect(this);
  if (FSocket) FSocket->disconnect(this);
  // The WebSocket owns the TCP socket once upgraded; before that it is ours.
  delete FWebSocket.data();
  delete FSocket.data();
}

void TWebCaller::ReadHead() {
  if (!FSocket) return;
  // Peeking leaves the head in the buffer. hsNeedMore simply waits for the next readyRead, with
  // the read buffer capped at MaxHttpHead.
  QByteArray Bytes = FSocket->peek(static_cast<qint64>(MaxHttpHead));
  THttpHead Head = ParseHttpHead(std::string_view(Bytes.constData(), static_cast<size_t>(Bytes.size())));
  if (Head.State == hsNeedMore) return;
  if (Head.State == hsBad) {
    Refuse("request refused: " + Head.Reason);
    return;
  }
  if (!Head.IsWebSocketUpgrade()) {
    // For a file request the head's Length bytes are consumed and any bytes after them stay
    // unread; the connection closes after the answer anyway.
    FSocket->read(static_cast<qint64>(Head.Length));
    ServeFile(Head.Method, Head.Target);
    return;
  }
  // The address is resolved only for upgrades, because only they become sessions. An empty result
  // means the forwarded header named nothing usable.
  FAddress = CallerAddress(Head.JoinedHeader("x-forwarded-for"));
  if (FAddress.empty()) {
    Refuse("request refused: an X-Forwarded-For that names no address");
    return;
  }
  // The WebSocket server reads the head itself: it is only peeked here.
  FStage = wsUpgrading;
  // A read buffer size of 0 lifts Qt's cap, so the WebSocket server can read the whole handshake
  // and the frames after it.
  FSocket->setReadBufferSize(0);
  // The deadline restarts for the WebSocket handshake.
  FDeadline->start(TWebListener::HeadTimeoutMs);
  FListener.FServer->handleConnection(FSocket);
}

// With no header the peer's own address is used. A header from a peer that IsTrustedProxy does not
// accept (or when no check is set) is ignored and logged once per peer. Otherwise the forwarded
// address is used.
std::string TWebCaller::CallerAddress(const std::string& Forwarded) {
  if (Forwarded.empty()) return FPeer;
  if (!FListener.IsTrustedProxy || !FListener.IsTrustedProxy(FPeer)) {
    FListener.ForwardIgnored(FPeer);
    return FPeer;
  }
  return ForwardedAddress(Forwarded).ToString();
}

// Other methods get 405, and a target with no resource or an unopenable file gets 404. Every
// answer is followed by Finish.
void TWebCaller::ServeFile(const std::string& Method, const std::string& Target) {
  if (Method != "GET" && Method != "HEAD") {
    Respond("405 Method Not Allowed", "text/plain", "Method not allowed\n");
  } else {
    const char* Type = nullptr;
    const char* Resource = TWebListener::FileFor(Target, &Type);
    QFile File(Resource ? Resource : "");
    if (!Resource || !File.open(QIODevice::ReadOnly))
      Respond("404 Not Found", "text/plain", "Not found\n");
    else
      Respond("200 OK", Type, Method == "HEAD" ? QByteArray() : File.readAll());
  }
  Finish();
}

void TWebCaller::Refuse(const std::string& Why) {
  FListener.Log("Web connection from " + FPeer + " " + Why + ".");
  Respond("400 Bad Request", "text/plain", "Bad request\n");
  Finish();
}

// In wsEnding a timeout calls End with an empty reason, so a caller who never reads the answer is
// aborted without a log line.
void TWebCaller::Finish() {
  FStage = wsEnding;
  // The socket closes once its answer is sent (or the time is up); the
  // caller goes with it.
  FDeadline->start(TWebListener::HeadTimeoutMs);
  // Finished ignores a caller already removed, so this and End may both call it.
  connect(FSocket, &QAbstractSocket::disconnected, this, [this] { FListener.Finished(this); });
  FSocket->disconnectFromHost();
}

void TWebCaller::Respond(const char* Status, const char* Type, const QByteArray& Body) {
  if (!FSocket) return;
  // Content-Length is the body's size and Connection is close, since Finish closes the socket
  // right after.
  std::string Head = std::string("HTTP/1.1 ") + Status + "\r\nContent-Type: " + Type +
                     "\r\nContent-Length: " + std::to_string(Body.size()) +
                     "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  FSocket->write(Head.data(), static_cast<qint64>(Head.size()));
  FSocket->write(Body);
}

void TWebCaller::Relay(QWebSocket* WebSocket) {
  FWebSocket = WebSocket;
  WebSocket->setParent(this);
  // The handshake is done, so no deadline applies while relaying.
  FDeadline->stop();
  FStage = wsRelaying;
  WebSocket->setMaxAllowedIncomingFrameSize(TWebListener::MaxFrame);
  WebSocket->setMaxAllowedIncomingMessageSize(TWebListener::MaxFrame);

  // The session gets SessionEnd as its Winsock socket. RelayEnd is the descriptor the QLocalSocket
  // adopts on this side.
  SOCKET SessionEnd = 0;
  int RelayEnd = -1;
  if (CreateSocketPair(SessionEnd, RelayEnd) != 0) {
    End("no socket pair for the session (" + std::to_string(WSAGetLastError()) + ")");
    return;
  }
  SetSocketBuffers(SessionEnd, SessionReceiveBuffer, SessionSendBuffer + SessionInFlight);
  FRelay = new QLocalSocket(this);
  FRelay->setSocketDescriptor(RelayEnd);
  // The session's output waits in its own socket while the caller is behind.
  FRelay->setReadBufferSize(TWebListener::RelayLimit);

  // Caller input goes straight into the relay. If the session falls more than RelayLimit bytes
  // behind, the caller is dropped.
  connect(WebSocket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& Bytes) {
    if (!FRelay) return;
    FRelay->write(Bytes);
    if (FRelay->bytesToWrite() > TWebListener::RelayLimit) End("sent more than its session takes; dropped");
  });
  // Only the first text frame is logged and answered with a 1003 close. FToldWhy also keeps later
  // handlers from adding a cut-off line.
  connect(WebSocket, &QWebSocket::textMessageReceived, this, [this](const QString&) {
    if (FToldWhy) return;
    FToldWhy = true;
    FListener.Log("Web connection from " + FAddress + " sent a text frame; closing.");
    FWebSocket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, "binary frames only");
  });
  // Either side's close frame; a TCP end before one is a caller cut off (or
  // one who left in mid-frame), which the WebSocket would only notice when
  // its wait for the rest of the frame ran out.
  connect(WebSocket, &QWebSocket::aboutToClose, this, [this] { FClosing = true; });
  connect(FSocket, &QAbstractSocket::disconnected, this, [this] {
    if (!FClosing && !FSessionGone && !FToldWhy) End("ended without a WebSocket close (cut off, or in mid-frame)");
  });
  connect(WebSocket, &QWebSocket::bytesWritten, this, [this] { PumpToCaller(); });
  // The session ending first or a text-frame close ends quietly. A disconnect with no close frame
  // seen is logged as a cut-off.
  connect(WebSocket, &QWebSocket::disconnected, this, [this] {
    auto Code = FWebSocket->closeCode();
    if (FSessionGone || FToldWhy)
      End("");
    else if (!FClosing)
      End("ended without a WebSocket close (cut off, or in mid-frame)");
    // A caller who leaves says 1000 or 1001 without a reason; anything else
    // (Qt's own closes for a frame too big or one that never ends among them)
    // is worth a line.
    else if ((Code != QWebSocketProtocol::CloseCodeNormal && Code != QWebSocketProtocol::CloseCodeGoingAway) ||
             !FWebSocket->closeReason().isEmpty())
      End("closed (" + std::to_string(static_cast<int>(Code)) + " " + FWebSocket->closeReason().toStdString() + ")");
    else
      End("");
  });
  // Output is pumped on three events: session data arriving, the caller's socket draining, and the
  // session's end.
  connect(FRelay, &QLocalSocket::readyRead, this, [this] { PumpToCaller(); });
  connect(FRelay, &QLocalSocket::disconnected, this, [this] {
    FSessionGone = true;
    PumpToCaller();
  });

  // Without OnCaller the session end is closed, and the relay then sees its disconnect.
  if (FListener.OnCaller)
    FListener.OnCaller(SessionEnd, FAddress, FListener.Secure() ? "WebSocket TLS" : "WebSocket");
  else
    CloseSocket(SessionEnd);
}

void TWebCaller::PumpToCaller() {
  if (!FRelay || !FWebSocket || !FSocket) return;
  // Output moves in chunks of at most 16 KiB while the TCP socket holds less than RelayLimit
  // unsent. Past that the pump stops until bytesWritten fires, and the rest waits in the relay
  // socket.
  while (FRelay->bytesAvailable() > 0 && FSocket->bytesToWrite() < TWebListener::RelayLimit)
    FWebSocket->sendBinaryMessage(FRelay->read(ChunkToCaller));
  // Once the session is gone and its last output has been sent, the caller gets one normal close;
  // the stage check keeps it from being sent twice.
  if (FSessionGone && FRelay->bytesAvailable() == 0 && FStage == wsRelaying) {
    FStage = wsEnding;
    FWebSocket->close(QWebSocketProtocol::CloseCodeNormal);
  }
}

void TWebCaller::End(const std::string& Why) {
  // Aborting the sockets below reports their end again.
  if (std::exchange(FEnded, true)) return;
  if (!Why.empty()) FListener.Log("Web connection from " + (FAddress.empty() ? FPeer : FAddress) + " " + Why + ".");
  FStage = wsEnding;
  FDeadline->stop();
  // The session sees its socket end and closes like any caller's.
  if (FRelay) FRelay->abort();
  if (FWebSocket)
    FWebSocket->abort();
  else if (FSocket)
    FSocket->abort();
  FListener.Finished(this);
}

// ---- The listener -----------------------------------------------------------

TWebListener::TWebListener() {
  LoadWebPage();
  FWindow = std::make_unique<TWindow>("TWebListener", [this](UINT Msg, WPARAM wParam, LPARAM) {
    // Notices are acted on only while the listener is open and come from that same socket.
    if (Msg == WM_WEB_ACCEPT && static_cast<SOCKET>(wParam) == FListener && FListener > 0) Accept();
    return LRESULT(0);
  });
}

TWebListener::~TWebListener() {
  StopAccepting();
  if (FListener > 0) CloseSocket(FListener);
  // Callers are deleted directly here, not through deleteLater.
  for (TWebCaller* Caller : FCallers) delete Caller;
}

const char* TWebListener::FileFor(const std::string& Path, const char** Type) {
  for (const TPageFile& File : PageFiles) {
    if (Path != File.Path) continue;
    if (Type) *Type = File.Type;
    return File.Resource;
  }
  return nullptr;
}

bool TWebListener::Open(const TSockAddrIn& Address, const std::string& Certificate, const std::string& Key,
                        std::string& Failure) {
  // When both paths are empty the listener stays plain. If either is set, both files must open and
  // parse.
  if (!Certificate.empty() || !Key.empty()) {
    QFile CertificateFile(QString::fromStdString(Certificate)), KeyFile(QString::fromStdString(Key));
    if (!CertificateFile.open(QIODevice::ReadOnly)) {
      Failure = "Unable to read web certificate " + Certificate;
      return false;
    }
    if (!KeyFile.open(QIODevice::ReadOnly)) {
      Failure = "Unable to read web key " + Key;
      return false;
    }
    FCertificate = QSslCertificate(&CertificateFile, QSsl::Pem);
    FKey = QSslKey(&KeyFile, QSsl::Rsa, QSsl::Pem);
    if (FKey.isNull()) {
      // The key is tried as RSA and then, after rewinding the file, as EC.
      KeyFile.seek(0);
      FKey = QSslKey(&KeyFile, QSsl::Ec, QSsl::Pem);
    }
    if (FCertificate.isNull() || FKey.isNull()) {
      Failure = "Web certificate or key is not PEM";
      // FKey is cleared on failure, so a certificate that fails to parse leaves no key behind.
      FKey = QSslKey();
      return false;
    }
  }
  // The WebSocket server runs in non-secure mode because TLS, when used, is already done by the
  // QSslSocket before the hand-off.
  FServer = std::make_unique<QWebSocketServer>("XARN", QWebSocketServer::NonSecureMode);
  // The subprotocols the BBS web clients ask for; each is the Telnet stream.
  FServer->setSupportedSubprotocols({"binary", "telnet", "plain"});
  FServer->setHandshakeTimeout(HeadTimeoutMs);
  connect(FServer.get(), &QWebSocketServer::newConnection, this, [this] { HandshakeDone(); });

  // The Telnet listener's family: a dual-stack listener takes IPv4 callers too.
  FListener = CreateStreamSocket(Address.IPv6);
  if (FListener == INVALID_SOCKET) {
    FListener = 0;
    Failure = "Error creating web listener (" + std::to_string(WSAGetLastError()) + ")";
    return false;
  }
  SetSocketBuffers(FListener, SessionReceiveBuffer, SessionSendBuffer + SessionInFlight);
  // On any failure the socket is closed and FListener reset to 0, the value that means no listener
  // throughout.
  if (BindSocket(FListener, Address) != 0 || ListenSocket(FListener, WebBacklog) != 0 ||
      WSAAsyncSelect(FListener, FWindow->Handle(), WM_WEB_ACCEPT, FD_ACCEPT) != 0) {
    Failure = "Error binding web listener (" + std::to_string(WSAGetLastError()) + ")";
    CloseSocket(FListener);
    FListener = 0;
    return false;
  }
  FPort = Address.Port;
  return true;
}

void TWebListener::StopAccepting() {
  // Registering with no events stops the accept notices; the socket itself stays open.
  if (FListener > 0) WSAAsyncSelect(FListener, FWindow->Handle(), 0, 0);
}

void TWebListener::Accept() {
  for (int Taken = 0; Taken < MostPerNotice; ++Taken) {
    TSockAddrIn Peer;
    SOCKET Socket = AcceptSocket(FListener, &Peer);
    // WSAEWOULDBLOCK means the queue is empty and ends the loop quietly. Any other error is logged
    // and also ends it.
    if (Socket == INVALID_SOCKET) {
      if (WSAGetLastError() != WSAEWOULDBLOCK)
        Log("Aborting web connection (" + std::to_string(WSAGetLastError()) + ")...");
      return;
    }
    TIPAddress Caller = Peer.IPv6 ? TIPAddress::FromV6(Peer.Address6) : TIPAddress::FromV4(Peer.Address);
    // OnAccepted lets the owner admit the caller first. Without it the connection is served at
    // once.
    if (OnAccepted)
      OnAccepted(Socket, Caller, Peer.Port);
    else
      Serve(Socket, Caller);
  }
}

void TWebListener::Serve(SOCKET Socket, const TIPAddress& Caller) {
  // The socket is released from Winsock's side before Qt adopts its descriptor. If adoption fails,
  // the socket is closed instead.
  ReleaseSocket(Socket);
  // A QSslSocket makes the caller's constructor start TLS.
  QTcpSocket* Tcp = Secure() ? new QSslSocket : new QTcpSocket;
  if (!Tcp->setSocketDescriptor(Socket)) {
    delete Tcp;
    CloseSocket(Socket);
    return;
  }
  FCallers.push_back(new TWebCaller(*this, Tcp, Caller.ToString()));
}

void TWebListener::HandshakeDone() {
  // A finished WebSocket is matched by peer address and port among upgrading callers only; if
  // several match, the last one in the list wins. A WebSocket with no match is deleted later.
  while (QWebSocket* WebSocket = FServer->nextPendingConnection()) {
    TWebCaller* Owner = nullptr;
    for (TWebCaller* Caller : FCallers)
      if (Caller->Upgrading() && Caller->Socket() && Caller->Socket()->peerPort() == WebSocket->peerPort() &&
          Caller->Socket()->peerAddress() == WebSocket->peerAddress())
        Owner = Caller;
    if (Owner)
      Owner->Relay(WebSocket);
    else
      WebSocket->deleteLater();
  }
}

void TWebListener::Log(const std::string& Text) {
  if (OnLog) OnLog(Text);
}

void TWebListener::ForwardIgnored(const std::string& Peer) {
  // FForwardTold lasts as long as the listener, so each peer is reported once.
  if (FForwardTold.insert(Peer).second) Log("X-Forwarded-For from " + Peer + " ignored: not a trusted proxy.");
}

void TWebListener::Finished(TWebCaller* Caller) {
  auto It = std::find(FCallers.begin(), FCallers.end(), Caller);
  // A caller already removed is ignored, so a second call does nothing.
  if (It == FCallers.end()) return;
  FCallers.erase(It);
  // deleteLater is used because this is called from the caller's own slots.
  Caller->deleteLater();
}
