#pragma once
// The browser listener: callers who come from a web page, over a WebSocket.
//
// The listener accepts each TCP connection itself and reads the request head
// (capped in size and time) before anything else: a WebSocket upgrade is
// handed to Qt's WebSocket server, a GET of one of the page's fixed files is
// answered with it, everything else is refused. An upgraded caller becomes a
// session like a Telnet caller's, on one end of a local socket pair; his
// binary frames carry exactly the bytes a Telnet caller exchanges, so
// admission, login, menus and the game relay are the Telnet road's own.
//
// Main thread only (the Qt event loop). A relay never buffers without bound:
// output waits in the session's socket while the caller's TCP connection is
// backed up, and a caller who sends faster than his session reads is dropped.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QWebSocket>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "config/IPAddress.h"
#include "platform/Messages.h"
#include "platform/Winsock.h"
#include "session/Session.h"

class QLocalSocket;
class QTimer;
class QWebSocketServer;
class TWebListener;

// One connection to the listener, from its accept to its close.
class TWebCaller : public QObject {
 public:
  TWebCaller(TWebListener& Listener, QTcpSocket* Socket, std::string Peer);
  ~TWebCaller() override;

  const std::string& Peer() const { return FPeer; }
  QTcpSocket* Socket() const { return FSocket; }
  bool Upgrading() const { return FStage == wsUpgrading; }
  // The WebSocket server finished the handshake: the relay starts.
  void Relay(QWebSocket* WebSocket);

 private:
  enum TStage { wsEncrypting, wsReadingHead, wsUpgrading, wsRelaying, wsEnding };

  void ReadHead();
  void ServeFile(const std::string& Method, const std::string& Target);
  void Respond(const char* Status, const char* Type, const QByteArray& Body);
  // A bad request: logged, answered 400, closed.
  void Refuse(const std::string& Why);
  // The answer is written: the connection ends once it is sent.
  void Finish();
  // The caller's address: the connection's, or a trusted proxy's word.
  std::string CallerAddress(const std::string& Forwarded);
  void PumpToCaller();
  void End(const std::string& Why);

  TWebListener& FListener;
  QPointer<QTcpSocket> FSocket;
  QPointer<QWebSocket> FWebSocket;
  QLocalSocket* FRelay = nullptr;
  QTimer* FDeadline = nullptr;
  std::string FPeer;
  std::string FAddress;
  TStage FStage = wsReadingHead;
  bool FSessionGone = false;
  bool FEnded = false;
  bool FClosing = false;  // a close frame was sent or received
  bool FToldWhy = false;  // the end is logged already
};

class TWebListener : public QObject {
 public:
  // Each relay holds at most this much of a caller's input that his session
  // has not taken yet, and stops reading his session's output while this much
  // waits to be sent to him.
  static constexpr qint64 RelayLimit = 64 * 1024;
  // A WebSocket frame or message larger than this is no keystroke stream.
  static constexpr qint64 MaxFrame = 64 * 1024;
  // How long a connection may take to send its request head (and, on the
  // TLS listener, to finish its TLS handshake); the WebSocket handshake gets
  // as long again.
  static constexpr int HeadTimeoutMs = 10000;

  TWebListener();
  ~TWebListener() override;

  // Listens on the address; with Certificate and Key (PEM files) set, TLS
  // only. False with the reason in Failure.
  bool Open(const TSockAddrIn& Address, const std::string& Certificate, const std::string& Key, std::string& Failure);
  // No new connections; those open go on.
  void StopAccepting();
  bool Secure() const { return !FKey.isNull(); }
  uint16_t Port() const { return FPort; }

  // A caller whose WebSocket is open: hand SessionEnd to the session road
  // (which refuses him in words when no node is free).
  // Address is his (the socket pair has no peer); Listener names this one.
  std::function<void(SOCKET SessionEnd, const std::string& Address, const std::string& Listener)> OnCaller;
  // Where an accepted connection goes first (the proxy stage, which reads a
  // trusted proxy's header); it comes back to Serve with the caller's
  // address. Unset: each connection is served at once.
  std::function<void(SOCKET Socket, const TIPAddress& Peer, uint16_t Port)> OnAccepted;
  // Serves an accepted connection whose caller is known; the socket is ours.
  void Serve(SOCKET Socket, const TIPAddress& Caller);
  // A line for the server log.
  std::function<void(const std::string& Text)> OnLog;
  // Whether a connection from this address may speak for the caller behind it.
  std::function<bool(const std::string& Address)> IsTrustedProxy;
  // The page's resource for a request path (none: 404), and its content type.
  static const char* FileFor(const std::string& Path, const char** Type);

 private:
  friend class TWebCaller;
  void Accept();
  void HandshakeDone();
  void Log(const std::string& Text);
  // Says once per address that its X-Forwarded-For was not taken.
  void ForwardIgnored(const std::string& Peer);
  void Finished(TWebCaller* Caller);

  std::unique_ptr<TWindow> FWindow;
  std::unique_ptr<QWebSocketServer> FServer;
  SOCKET FListener = 0;
  uint16_t FPort = 0;
  QSslCertificate FCertificate;
  QSslKey FKey;
  std::list<TWebCaller*> FCallers;
  std::set<std::string> FForwardTold;
};
