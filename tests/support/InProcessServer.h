#pragma once
// A server controller in the test process, on a store and a server directory
// of its own: the stand-in game programs in its GAME directory and one game,
// "A", made by the stand-in universe creator (with its alien races). It
// listens on two free loopback ports once serving. Tests that make one take
// the lock "xarn_instance": the controller's window class is machine-wide.

#include <cstdint>
#include <memory>
#include <string>

#include "support/TestSupport.h"

class TThreadForm;
class TXARN;

class TInProcessServer {
 public:
  TInProcessServer();   // the settings are written; nothing runs yet
  ~TInProcessServer();  // stops serving and frees the controller

  // Configuration values, before Create.
  void Set(const std::string& Name, const std::string& Value);
  void SetGame(char Letter, const std::string& Name, const std::string& Value);

  // The thread form and the controller; windows a test wants beside them
  // come after this and before serving starts.
  void Create();
  // The Start/Stop command; true when the server is on line afterwards.
  bool StartServing();
  TXARN& Server() { return *FServer; }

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
  std::string FOldDir;
  std::unique_ptr<TThreadForm> FForm;
  std::unique_ptr<TXARN> FServer;
};
