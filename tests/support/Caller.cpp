/*
 * Implements the test caller's reads on the loopback client's socket. ReadMore polls and appends
 * what arrived to FBuffer, setting FEnded at end of stream or on a hard error, and Expect, Drain
 * and ExpectEnd consume FBuffer under deadlines. Bytes past an expected text stay buffered for the
 * next call. The login helpers chain Expect and Send in the order the server prompts: probe
 * answer, option bytes and greeting, name, an optional password, then the menu prompt.
 */
#include "support/Caller.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

// Compared byte for byte; lengths are given because these strings hold zero bytes.
const std::string TCaller::TelnetProbe = std::string("\0\xff\xfd\xf6", 4);
const std::string TCaller::TelnetOptions = std::string(
    "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x01\xff\xfb\x03\xff\xfc\x05\xff\xfe\x18\xff\xfe\x1f"
    "\xff\xfe\x20\xff\xfe\x21\xff\xfe\x22\xff\xfc\x27\xff\xfe\x27\xff\xfc\x24\xff\xfe\x24",
    42);
const std::string TCaller::MenuPrompt = "Selection (? for menu): ";

bool TCaller::ReadMore(int TimeoutMs) {
  if (FEnded || Socket() < 0) return false;
  // poll waits first, so recv with MSG_DONTWAIT runs only once data or a hangup is ready; a
  // timeout returns false without ending the connection.
  pollfd Wait{Socket(), POLLIN, 0};
  if (::poll(&Wait, 1, TimeoutMs) <= 0) return false;
  char Buffer[8192];
  ssize_t Got = ::recv(Socket(), Buffer, sizeof Buffer, MSG_DONTWAIT);
  if (Got <= 0) {
    // Zero bytes means the peer closed; any error but EAGAIN also ends the connection, while
    // EAGAIN leaves it open for another try.
    FEnded = Got == 0 || errno != EAGAIN;
    return false;
  }
  FBuffer.append(Buffer, static_cast<size_t>(Got));
  return true;
}

std::string TCaller::Expect(const std::string& Text, int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // Left is recomputed each pass; the loop stops at the deadline, or when a read fails and the
  // connection has ended.
  while (FBuffer.find(Text) == std::string::npos) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0 || (!ReadMore(static_cast<int>(Left.count())) && FEnded)) break;
  }
  size_t At = FBuffer.find(Text);
  std::string Got;
  if (At == std::string::npos) {
    ADD_FAILURE() << "expected " << testing::PrintToString(Text) << ", got " << testing::PrintToString(FBuffer)
                  << (FEnded ? " and the end of the connection" : "");
    // On failure the whole buffer is handed back and emptied, so a later Expect starts fresh.
    Got.swap(FBuffer);
  } else {
    // With "abcXYZdef" buffered and Text "XYZ", "abcXYZ" is returned and "def" kept.
    Got = FBuffer.substr(0, At + Text.size());
    FBuffer.erase(0, At + Text.size());
  }
  return Got;
}

std::string TCaller::Drain(int QuietMs) {
  // Stops at the first quiet spell of QuietMs or at the end of the connection.
  while (ReadMore(QuietMs)) {
  }
  std::string All;
  All.swap(FBuffer);
  return All;
}

bool TCaller::ExpectEnd(std::string* Rest, int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!FEnded) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) break;
    ReadMore(static_cast<int>(Left.count()));
  }
  if (Rest) *Rest = FBuffer;
  FBuffer.clear();
  if (FEnded) Close();  // as a client does when the server ends the stream
  return FEnded;
}

bool TCaller::AnswerTelnetProbe() {
  // Equality holds only when the probe is the first thing received; any byte before it makes this
  // fail.
  if (Expect(TelnetProbe) != TelnetProbe) return false;
  Send("\xff\xfc\xf6");  // IAC WONT 246: a Telnet client's first byte is IAC
  const std::string Greeting = TelnetOptions + "Telnet connection detected.\n\r\n\r";
  std::string Got = Expect(Greeting);
  EXPECT_EQ(Got, Greeting);
  return Got == Greeting;
}

bool TCaller::Saw(const std::string& Text) {
  std::string Got = Expect(Text);
  // A failed Expect returns a buffer without Text, so this is true exactly when Text arrived.
  return Got.size() >= Text.size() && Got.compare(Got.size() - Text.size(), Text.size(), Text) == 0;
}

bool TCaller::TelnetLogin(const std::string& Name) {
  if (!AnswerTelnetProbe() || !Saw("Please enter your name (ENTER for none): ")) return false;
  Send(Name + "\r\n");
  return Saw(MenuPrompt);
}

bool TCaller::AdminLogin(const std::string& Name, const std::string& Password) {
  if (!AnswerTelnetProbe() || !Saw("Please enter your name (ENTER for none): ")) return false;
  Send(Name + "\r\n");
  if (!Saw("Enter admin password: ")) return false;
  Send(Password + "\r\n");
  return Saw(MenuPrompt);
}

void TCaller::SendRLoginHandshake(const std::string& ClientUser, const std::string& ServerUser,
                                  const std::string& Terminal) {
  Send(std::string(1, '\0') + ClientUser + '\0' + ServerUser + '\0' + Terminal + '\0');
}
