/*
 * Applies the SSH page's edits straight to the global Config, checking each first. Each Leave
 * method returns the text its box should show, so a refused entry puts the kept value back.
 * Refusals reach the operator through OnMessage with the caption "SSH". The key list is
 * Config.AdminKeys itself, and FSelected indexes it; SelectKey, AddKey and DeleteKey each leave it
 * in range or at -1.
 */
#include "config/SshConfig.h"

#include <algorithm>

#include "config/AuthorizedKey.h"
#include "config/RegCfig.h"
#include "platform/SshLink.h"

namespace {

// Digits only and at most six of them, so std::stol cannot overflow; a sign, a blank or an empty
// text fails, and "70000" parses but fails the range.
bool ReadNumber(const std::string& Text, long Least, long Most, long& Value) {
  if (Text.empty() || Text.size() > 6 ||
      !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; }))
    return false;
  Value = std::stol(Text);
  return Value >= Least && Value <= Most;
}

}  // namespace

void TSshConfig::Tell(const std::string& Text) {
  if (OnMessage) OnMessage(Text, "SSH");
}

std::string TSshConfig::PortText(int Which) const {
  return std::to_string(Which == 0 ? Config.SSHPort : Config.AdminSSHPort);
}

std::string TSshConfig::LeavePort(int Which, const std::string& Text) {
  long Port = 0;
  if (!ReadNumber(Text, 0, 65535, Port)) {
    Tell("A port is a number from 1 to 65535, or 0 for none.");
    return PortText(Which);
  }
  uint16_t Other = Which == 0 ? Config.AdminSSHPort : Config.SSHPort;
  // A port of 0 skips the clash test, so both SSH listeners can be off at once; any other port is
  // compared with the game, admin and other SSH ports.
  if (Port != 0 && (Port == Config.Port || Port == Config.AdminPort || Port == Other)) {
    Tell("Port " + std::to_string(Port) + " is another listener's.");
    return PortText(Which);
  }
  (Which == 0 ? Config.SSHPort : Config.AdminSSHPort) = static_cast<uint16_t>(Port);
  return PortText(Which);
}

std::string TSshConfig::GraceTimeText() const { return std::to_string(Config.SSHGraceTime); }

std::string TSshConfig::LeaveGraceTime(const std::string& Text) {
  long Seconds = 0;
  // An out-of-range value such as "4" leaves the old grace time, which the box then shows again.
  if (ReadNumber(Text, 5, 600, Seconds))
    Config.SSHGraceTime = static_cast<uint16_t>(Seconds);
  else
    Tell("The grace time is 5 to 600 seconds.");
  return GraceTimeText();
}

std::vector<std::string> TSshConfig::KeyItems() const {
  std::vector<std::string> Items;
  for (const std::string& Line : Config.AdminKeys) {
    TAuthorizedKey Key;
    std::string Print;
    // An unreadable line still gets an item, so item positions stay equal to Config.AdminKeys
    // positions for SelectKey and DeleteKey.
    if (!SplitAuthorizedKey(Line, Key) || !ParseSshPublicKey(Key.Type, Key.Base64, Print)) {
      Items.push_back("(not a key) " + Line.substr(0, 40));
      continue;
    }
    Items.push_back(Key.Type + " " + Print + (Key.Comment.empty() ? "" : " " + Key.Comment));
  }
  return Items;
}

void TSshConfig::SelectKey(int Index) {
  FSelected = Index >= 0 && Index < static_cast<int>(Config.AdminKeys.size()) ? Index : -1;
}

bool TSshConfig::AddKey(const std::string& Line) {
  TAuthorizedKey Key;
  std::string Print;
  if (!SplitAuthorizedKey(Line, Key) || !ParseSshPublicKey(Key.Type, Key.Base64, Print)) {
    Tell("That is not a public key line (\"ssh-ed25519 AAAA... comment\", as in authorized_keys).");
    return false;
  }
  for (const std::string& Present : Config.AdminKeys) {
    TAuthorizedKey Other;
    // Sameness is type and key data only, so the same key with another comment is refused.
    if (SplitAuthorizedKey(Present, Other) && Other.Type == Key.Type && Other.Base64 == Key.Base64) {
      Tell("That key is in the list already.");
      return false;
    }
  }
  std::string Trimmed = Line;
  while (!Trimmed.empty() && (Trimmed.back() == '\n' || Trimmed.back() == '\r' || Trimmed.back() == ' '))
    Trimmed.pop_back();
  Config.AdminKeys.push_back(Trimmed);
  FSelected = static_cast<int>(Config.AdminKeys.size()) - 1;
  return true;
}

void TSshConfig::DeleteKey() {
  if (FSelected < 0 || FSelected >= static_cast<int>(Config.AdminKeys.size())) return;
  Config.AdminKeys.erase(Config.AdminKeys.begin() + FSelected);
  // Removing the last item selects the new last one; an emptied list gives -1, which disables
  // Delete.
  if (FSelected >= static_cast<int>(Config.AdminKeys.size())) FSelected = static_cast<int>(Config.AdminKeys.size()) - 1;
}
