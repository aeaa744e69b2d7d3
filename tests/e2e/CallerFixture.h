#pragma once
// A whole server and the callers a test makes against it: the server stopped
// after each test (its output shown if it does not stop cleanly) and every
// caller hung up first.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Caller.h"
#include "support/XarnServer.h"

class TCallerFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    Callers.clear();
    if (FStarted && Server.Running()) {
      EXPECT_TRUE(Server.Stop()) << Server.Output();
    }
  }
  void Start() {
    FStarted = true;
    ASSERT_TRUE(Server.Start()) << Server.Output();
  }
  // A caller on Port from the loopback address From (any when empty).
  TCaller& Call(uint16_t Port, const std::string& From = "", int ReceiveBuffer = 0) {
    Callers.push_back(std::make_unique<TCaller>());
    EXPECT_TRUE(Callers.back()->Connect(Port, From, ReceiveBuffer))
        << "cannot call port " << Port << (From.empty() ? "" : " from " + From);
    return *Callers.back();
  }

  TXarnServer Server;
  std::vector<std::unique_ptr<TCaller>> Callers;

 private:
  bool FStarted = false;
};
