#pragma once
// A real XARN server process for end-to-end tests, on a store and a server
// directory of its own: the stand-in game programs in its GAME directory and
// one demo game, "A", whose data the stand-in universe creator made. It
// listens on two free loopback ports. One server runs on a machine at a time
// (tests that start one share the lock "xarn_instance").

#include <sys/types.h>

#include <QProcess>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

class TXarnServer {
 public:
  TXarnServer();
  ~TXarnServer();  // stops the server (kills it when it does not stop in time)
  TXarnServer(const TXarnServer&) = delete;
  TXarnServer& operator=(const TXarnServer&) = delete;

  // Configuration values, before Start.
  void Set(const std::string& Name, const std::string& Value);
  void SetGame(char Letter, const std::string& Name, const std::string& Value);
  void SetList(const std::string& List, const std::vector<std::string>& Entries);
  // The administrators' SSH keys (authorized_keys lines).
  void SetAdminKeys(const std::vector<std::string>& Lines);
  // A built program of the tests put into the GAME directory under a name
  // ("VNTREL.EXE"), in place of the stand-in.
  void InstallGameProgram(const std::string& Built, const std::string& Name);

  // Starts the program and waits until its listeners listen.
  bool Start();
  // Asks the server to stop (SIGTERM) and waits for its end; true when it
  // ended by itself with exit code 0 and nothing reported by a sanitizer.
  bool Stop(int TimeoutMs = 30000);
  // Kills the server at once (SIGKILL), as a crash or an operator would.
  void Kill();
  bool Running();
  // Waits for a server that ends by itself: its exit code; -1 when it
  // crashed or was still running after TimeoutMs.
  int ExitCode(int TimeoutMs = 15000);
  qint64 Pid() const { return FProcess.processId(); }
  const std::string& StorePath() const { return FStore.Path(); }
  // The server's game programs (its child processes, alien servers left out)
  // with their window handles, found by the names their window sockets are
  // bound to.
  std::map<pid_t, uint32_t> GameWindows();
  // The server's child processes.
  std::vector<pid_t> Children();
  // How many descriptors and threads the server process has now.
  int DescriptorCount();
  int ThreadCount();
  // What the descriptors are and the threads' names, for a failure message.
  std::string Held();

  // The server log file; how often a text stands in it; a bounded wait
  // until it stands there Times times.
  std::string Log() const;
  int LogCount(const std::string& Text) const;
  bool WaitForLog(const std::string& Text, int Times = 1, int TimeoutMs = 10000) const;
  // Everything the program printed since it was last started.
  std::string Output();

  const std::string& Root() const { return FRoot.Path(); }
  const std::string& GameDirectory() const { return FGameDirectory; }
  uint16_t PlayerPort() const { return FPlayerPort; }
  uint16_t AdminPort() const { return FAdminPort; }

 private:
  TTempRegistry FStore;
  TTempDir FRoot;
  std::string FGameDirectory;
  uint16_t FPlayerPort;
  uint16_t FAdminPort;
  QProcess FProcess;
  std::string FOutput;
};
