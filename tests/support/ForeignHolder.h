#pragma once
// A process of another account (nobody) that sits on an abstract socket
// name: a plain datagram socket bound to it, or a listening socket such as a
// server's own. Needs root; Holding says whether it got the name.

#include <sys/types.h>

#include <string>

class TForeignHolder {
 public:
  TForeignHolder(const std::string& Name, int Type);
  ~TForeignHolder();
  TForeignHolder(const TForeignHolder&) = delete;
  TForeignHolder& operator=(const TForeignHolder&) = delete;
  bool Holding = false;

 private:
  pid_t FPid = -1;
};
