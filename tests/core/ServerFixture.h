#pragma once
// A controller in the test process, on a store and a server directory of its
// own, with the stand-in programs in its GAME directory, and callers that
// log in on real loopback sessions and record what reaches them, and when.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Main.h"
#include "session/Threads.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

// A caller on his own thread: he logs in by Telnet up to the menu and then
// records every byte the server sends him until it ends the connection.
class TRecordedCaller {
 public:
  TRecordedCaller(uint16_t Port, const std::string& Name);
  ~TRecordedCaller();  // hangs up
  TRecordedCaller(const TRecordedCaller&) = delete;
  TRecordedCaller& operator=(const TRecordedCaller&) = delete;

  bool LoggedIn() const { return FLoggedIn; }
  bool Ended() const { return FEnded; }
  // What came after the menu prompt.
  std::string Received();
  // When each occurrence of Text had fully arrived, in milliseconds after the
  // first byte that came after the menu prompt.
  std::vector<int64_t> ArrivalsOf(const std::string& Text);

 private:
  void Run(uint16_t Port, std::string Name);
  std::mutex FLock;
  std::string FReceived;
  std::vector<std::chrono::steady_clock::time_point> FByteTimes;  // one per byte of FReceived
  std::atomic<bool> FLoggedIn{false};
  std::atomic<bool> FEnded{false};
  std::atomic<int> FSocket{-1};
  std::thread FThread;
};

class TServerFixture : public ::testing::Test {
 protected:
  TServerFixture();
  ~TServerFixture() override;

  void Set(const std::string& Name, const std::string& Value);
  void SetGame(char Letter, const std::string& Name, const std::string& Value);
  // A game made by the stand-in universe creator in its own directory.
  std::string AddGame(char Letter, const std::string& Title, bool Active = true);
  void SetTask(const std::string& Key, const std::string& Name, const std::string& Value);
  // An executable shell script in the server directory.
  std::string Script(const std::string& Name, const std::string& Body);

  // The controller (not yet serving).
  TXARN& Make();
  // Made and on line.
  void Start();
  // Callers gone, the server stopped and destroyed.
  void Stop();
  // Stop, then Start with the settings as they are now.
  void Restart();
  TRecordedCaller& Call(const std::string& Name = "Caller");
  std::string LogFile() const;
  bool Logged(const std::string& Text, int TimeoutMs = 10000);
  // The screen log, every line since the controller was made: it also holds
  // what was logged while the server was off line and its log file closed.
  bool Shown(const std::string& Text, int TimeoutMs = 10000);
  // Where the line that holds Text stands in it, from line From on; -1 when none.
  int ScreenAt(const std::string& Text, int From = 0) const;
  std::vector<std::string> ScreenLog;
  // The short waits the tests use: a minute of the countdown lasts Minute ms.
  static constexpr int Minute = 200;

  TTempRegistry Registry;
  TTempDir Root;
  uint16_t PlayerPort = FreePort();
  uint16_t AdminPort = FreePort();
  std::unique_ptr<TThreadForm> Form;
  std::unique_ptr<TXARN> Server;
  std::vector<std::unique_ptr<TRecordedCaller>> Callers;

 private:
  std::string FOldDir;
};
