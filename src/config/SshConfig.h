#pragma once
// The configuration dialog's SSH page, as a model: the two SSH listeners'
// ports, the grace time a client has to log in, and the administrators' key
// list. It works on the configuration record while the dialog is open; the
// dialog's OK saves the record as a whole. The window only shows and forwards.

#include <functional>
#include <string>
#include <vector>

class TSshConfig {
 public:
  // Refusals the operator is told of (Text, Caption).
  std::function<void(const std::string&, const std::string&)> OnMessage;

  // Which: 0 the players' port, 1 the administrators'. Returns what the box
  // shows afterwards: the port ("0": off), or the previous one when the text
  // is no port or a port another listener has.
  std::string LeavePort(int Which, const std::string& Text);
  std::string PortText(int Which) const;
  // Seconds, 5 to 600; returns what the box shows afterwards.
  std::string LeaveGraceTime(const std::string& Text);
  std::string GraceTimeText() const;

  // The key list as the dialog shows it: "ssh-ed25519 SHA256:... comment".
  std::vector<std::string> KeyItems() const;
  int SelectedKey() const { return FSelected; }  // -1: none
  void SelectKey(int Index);
  // An authorized_keys line: refused (told why) unless it holds a key of its
  // type that is not in the list yet. True when added.
  bool AddKey(const std::string& Line);
  bool DeleteKeyEnabled() const { return FSelected >= 0; }
  void DeleteKey();

 private:
  void Tell(const std::string& Text);
  int FSelected = -1;
};
