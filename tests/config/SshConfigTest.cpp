/*
 * Tests TSshConfig's field handlers against the global Config record. Each Leave call checks the
 * typed text, stores it in Config if accepted, and returns the text the field should show. Each
 * refusal sends one message through OnMessage, and the fixture collects these in Told. The fixture
 * saves the touched Config fields in SetUp and restores them in TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/RegCfig.h"
#include "config/SshConfig.h"

namespace {

const std::string OpsKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPn1KvV8tvcXiat9t1IkDVDXNBd/hroJ5/y4Vq47nclD ops@desk";
// KeyItems is expected to show OpsKey by this fingerprint.
const std::string OpsFingerprint = "SHA256:4RgA4XD0Ysh8zas915KjDw7Fvo+VgQFLMx1m0kDOu5Y";

class SshConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old values are captured before being overwritten, so TearDown can put them back for
    // later tests in the same process.
    Saved = {Config.Port, Config.AdminPort, Config.SSHPort, Config.AdminSSHPort, Config.SSHGraceTime, Config.AdminKeys};
    Config.Port = 23;
    Config.AdminPort = 2003;
    // Both SSH ports start off, so no earlier value gets in the way of the port cases.
    Config.SSHPort = Config.AdminSSHPort = 0;
    Config.SSHGraceTime = 30;
    Config.AdminKeys.clear();
    // Only the message text is recorded; the second argument is ignored.
    Model.OnMessage = [this](const std::string& Text, const std::string&) { Told.push_back(Text); };
  }
  void TearDown() override {
    Config.Port = Saved.Port;
    Config.AdminPort = Saved.AdminPort;
    Config.SSHPort = Saved.SSHPort;
    Config.AdminSSHPort = Saved.AdminSSHPort;
    Config.SSHGraceTime = Saved.SSHGraceTime;
    Config.AdminKeys = Saved.AdminKeys;
  }
  struct TSaved {
    uint16_t Port, AdminPort, SSHPort, AdminSSHPort, SSHGraceTime;
    std::vector<std::string> AdminKeys;
  } Saved;
  TSshConfig Model;
  std::vector<std::string> Told;
};

TEST_F(SshConfigTest, APortIsANumberNoOtherListenerHas) {
  struct TCase {
    int Which;
    std::string Text;
    std::string Shown;
    bool Refused;
  };
  for (const TCase& Case : std::vector<TCase>{{0, "2222", "2222", false},
                                              {1, "2222", "0", true},  // the players' SSH port
                                              {1, "23", "0", true},    // the Telnet port
                                              {1, "2003", "0", true},
                                              {1, "2224", "2224", false},
                                              {0, "0", "0", false},  // off
                                              {0, "65536", "0", true},
                                              {0, "22x", "0", true},
                                              {0, "", "0", true}}) {
    SCOPED_TRACE(Case.Text);
    Told.clear();
    EXPECT_EQ(Model.LeavePort(Case.Which, Case.Text), Case.Shown);
    // One message per refusal and none when a value is accepted.
    EXPECT_EQ(Told.size(), Case.Refused ? 1u : 0u);
  }
  EXPECT_EQ(Config.SSHPort, 0);
  EXPECT_EQ(Config.AdminSSHPort, 2224);
}

// 4 and 601 are refused and both show the held 30; 45 is accepted and stored. That makes exactly
// two messages.
TEST_F(SshConfigTest, TheGraceTimeStaysWithinItsBounds) {
  EXPECT_EQ(Model.LeaveGraceTime("4"), "30");
  EXPECT_EQ(Model.LeaveGraceTime("601"), "30");
  EXPECT_EQ(Model.LeaveGraceTime("45"), "45");
  EXPECT_EQ(Config.SSHGraceTime, 45);
  EXPECT_EQ(Told.size(), 2u);
}

TEST_F(SshConfigTest, KeysAreAddedOnceAsTheirLinesAndShownByFingerprint) {
  EXPECT_FALSE(Model.DeleteKeyEnabled());
  // The stored line keeps its option prefix but loses the trailing CR LF; the shown item drops the
  // options and uses the fingerprint in place of the blob.
  EXPECT_TRUE(Model.AddKey("no-pty " + OpsKey + "\r\n"));
  EXPECT_EQ(Config.AdminKeys, std::vector<std::string>{"no-pty " + OpsKey});
  EXPECT_EQ(Model.KeyItems(), std::vector<std::string>{"ssh-ed25519 " + OpsFingerprint + " ops@desk"});
  EXPECT_EQ(Model.SelectedKey(), 0);
  // The same key again, a blob that is no key, a blob of another type, a DSA key: refused.
  for (const std::string& Line :
       {OpsKey, std::string("ssh-ed25519 AAAAAAAA x"), std::string("ssh-rsa ") + OpsKey.substr(12),
        std::string("ssh-dss AAAAB3NzaC1kc3MAAACBAP x"), std::string("# ") + OpsKey}) {
    // The bare OpsKey counts as the same key even without the no-pty prefix it was stored with.
    SCOPED_TRACE(Line);
    Told.clear();
    EXPECT_FALSE(Model.AddKey(Line));
    EXPECT_EQ(Told.size(), 1u);
  }
  EXPECT_EQ(Config.AdminKeys.size(), 1u);
  Model.DeleteKey();
  EXPECT_TRUE(Config.AdminKeys.empty());
  // With no keys left, nothing is selected.
  EXPECT_EQ(Model.SelectedKey(), -1);
}

}  // namespace
