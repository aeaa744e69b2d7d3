#pragma once
// A caller for end-to-end tests: a TCP client that speaks to the server as a
// Telnet or RLogin client does, and reads what the server sends with bounded
// waits that fail the test, showing what did arrive, when a text never comes.

#include <string>

#include "support/LoopbackClient.h"

class TCaller : public TLoopbackClient {
 public:
  using TLoopbackClient::TLoopbackClient;

  // Reads until Text has come and returns what came up to its end; what
  // came after it is kept for the next read. A text that does not come fails
  // the calling test, showing what came instead, and everything read is returned.
  std::string Expect(const std::string& Text, int TimeoutMs = 10000);
  // Everything that arrives until the line has been quiet for QuietMs.
  std::string Drain(int QuietMs);
  // Reads until the server ends the connection (what came before goes to
  // Rest), then closes it as a client would.
  bool ExpectEnd(std::string* Rest = nullptr, int TimeoutMs = 10000);

  // The Telnet probe answered as a Telnet client does, the option sequence
  // and the greeting read; false (test failed) when they differ.
  bool AnswerTelnetProbe();
  // As above, then gives the name and reads up to the main menu's prompt.
  bool TelnetLogin(const std::string& Name);
  // An administrator's login: name, password, up to the menu's prompt.
  bool AdminLogin(const std::string& Name, const std::string& Password);
  // The RLogin handshake of a client: a zero byte and the three fields.
  void SendRLoginHandshake(const std::string& ClientUser, const std::string& ServerUser,
                           const std::string& Terminal = "ansi/9600");

  static const std::string TelnetProbe;    // what the server sends first on a Telnet port
  static const std::string TelnetOptions;  // the fourteen commands that follow
  static const std::string MenuPrompt;

 private:
  // Expect, answering whether the text came.
  bool Saw(const std::string& Text);
  // Reads what arrives within the time into FBuffer; false at its end or the end of the connection.
  bool ReadMore(int TimeoutMs);
  std::string FBuffer;
  bool FEnded = false;
};
