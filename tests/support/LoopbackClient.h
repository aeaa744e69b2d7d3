#pragma once
// A plain TCP client on 127.0.0.1 for tests: blocking sends, reads with a time limit.

#include <cstdint>
#include <string>

class TLoopbackClient {
 public:
  TLoopbackClient() = default;
  explicit TLoopbackClient(uint16_t Port, const std::string& From = "") { Connect(Port, From); }
  ~TLoopbackClient();
  TLoopbackClient(const TLoopbackClient&) = delete;
  TLoopbackClient& operator=(const TLoopbackClient&) = delete;

  // Connects to 127.0.0.1; From, when given, is the loopback address to call
  // from (any 127.x.y.z), so a test can be several callers on one machine.
  // From "::1": an IPv6 caller, to [::1].
  // ReceiveBuffer, when given, is the receive buffer the connection offers
  // the server (a caller with a tiny window).
  bool Connect(uint16_t Port, const std::string& From = "", int ReceiveBuffer = 0);
  bool Connected() const { return FSocket >= 0; }
  bool Send(const std::string& Bytes);
  // Sends what the connection takes without waiting; returns how much.
  size_t SendWhatFits(const std::string& Bytes);
  // Whatever arrives within the time (at least one byte unless it runs out).
  std::string Receive(int TimeoutMs = 5000);
  // Reads until the text has arrived (returns everything read), or the time runs out.
  std::string ReceiveUntil(const std::string& Text, int TimeoutMs = 5000);
  // Reads until the server ends the stream; false when the time runs out first.
  bool WaitForEnd(std::string* Rest = nullptr, int TimeoutMs = 5000);
  void ShutdownSend();
  void Close();
  // Closes with a reset instead of an orderly end.
  void Reset();
  int Socket() const { return FSocket; }

 private:
  int FSocket = -1;
};

// A TCP port free on every address right now, outside the range the system
// gives outgoing connections, and not given before in this process.
uint16_t FreePort();
