// Admission and login: what kind of client calls, whether he may stay, and who he is.

#include <chrono>
#include <thread>

#include "config/RegCfig.h"
#include "session/PasswordGuard.h"
#include "session/Session.h"

namespace {

// The option sequence sent to every Telnet caller; the server asks for
// nothing else and ignores the answers (the input filter removes them).
const uint8_t TelnetOptions[14][3] = {
    {255, 251, 0},  {255, 253, 0},  {255, 251, 1},  {255, 251, 3},  {255, 252, 5},  {255, 254, 24}, {255, 254, 31},
    {255, 254, 32}, {255, 254, 33}, {255, 254, 34}, {255, 252, 39}, {255, 254, 39}, {255, 252, 36}, {255, 254, 36},
};

constexpr size_t NameLimit = 60;

std::string Trimmed(const std::string& Text) {
  size_t First = 0, Last = Text.size();
  while (First < Last && static_cast<unsigned char>(Text[First]) <= ' ') ++First;
  while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= ' ') --Last;
  return Text.substr(First, Last - First);
}

// A name from the RLogin handshake becomes what a typed name can be: control
// and other unprintable bytes shown as '#', no longer than the name prompt
// takes. Raw, it would reach the log and other callers' screens.
std::string HandshakeName(const std::string& Field) {
  std::string Name = Field.substr(0, NameLimit);
  for (char& Each : Name)
    if (static_cast<unsigned char>(Each) < 32 || static_cast<unsigned char>(Each) > 126) Each = '#';
  return Trimmed(Name);
}

// An administrator's password attempt, open from his admission until his
// answer is judged; a caller who leaves before that gives it up.
class TAttempt {
 public:
  explicit TAttempt(std::string Address) : FAddress(std::move(Address)) {}
  ~TAttempt() {
    if (FOpen) TPasswordGuard::Server().EndAttempt(FAddress, false, true);
  }
  TAttempt(const TAttempt&) = delete;
  TAttempt& operator=(const TAttempt&) = delete;
  bool Begin() { return FOpen = TPasswordGuard::Server().BeginAttempt(FAddress); }
  // True when this answer begins a refusal of the address.
  bool End(bool Passed) {
    if (!FOpen) return false;
    FOpen = false;
    return TPasswordGuard::Server().EndAttempt(FAddress, Passed);
  }

 private:
  std::string FAddress;
  bool FOpen = false;
};

}  // namespace

void AddressAdmission(uint8_t Kind, const std::string& Address, bool& Allowed, bool& Banned) {
  Allowed = true;
  Banned = false;
  if (Address == "127.0.0.1" || Address == "::1") return;
  bool LocalOnly = Kind == skAdmin ? Config.ADomLocal : Config.GDomLocal;
  const TDomainList& List = Kind == skAdmin ? Config.AdminDomains : Config.GameDomains;
  Allowed = LocalOnly ? Config.HostAddresses.count(Address) > 0 : List.Entries.empty() || List.Matches(Address);
  Banned = Config.BannedDomains.Matches(Address);
}

bool TSession::Login() {
  std::string Node = std::to_string(NodeNumber());
  uint8_t Expected = (Kind == skAdmin ? Config.AdminProtocol : Config.GameProtocol) == 1 ? spRLogin : spTelnet;

  if (Edge) {
    // The transport authenticated the caller and opened his terminal; its
    // first byte says so. A connection that ends before it ends the session.
    ReadToNul();
    if (Terminated() || Socket == 0) return false;
    Protocol = spSSH;
    Expected = spSSH;
    std::string User;
    {
      std::lock_guard<std::mutex> Guard(Edge->Lock);
      User = Edge->UserName;
    }
    // His SSH user name is his name, read as an RLogin name is.
    Names[0] = Names[1] = HandshakeName(User);
    RLoginFieldCount = 1;
    Write("SSH connection detected.\n\r\n\r");
  } else {
    StartTimer("ProtocolDetect", 15, [this, Expected] {
      auto Alive = FAlive;
      Write(Expected == spTelnet ? "Failed to detect protocol.  Expected Telnet..."
                                 : "Failed to detect protocol.  Expected RLogin...");
      if (*Alive) Close();
    });
    if (Expected == spTelnet) {
      static const uint8_t Zero = 0;
      static const uint8_t Probe[3] = {255, 253, 246};
      WriteBytes(&Zero, 1);
      WriteBytes(Probe, 3);
      uint8_t First = 0;
      if (PeekBytes(&First, 1) < 1) return false;
      Protocol = First == 255 ? spTelnet : spRLogin;
    } else {
      ReadToNul();
      Protocol = spRLogin;
    }
    RemoveTimer("ProtocolDetect");

    if (Protocol == spTelnet) {
      for (const auto& Option : TelnetOptions) WriteBytes(Option, 3);
      Write("Telnet connection detected.\n\r\n\r");
    } else {
      // On a Telnet port the caller is refused below whatever his fields hold;
      // a plain text client sends no zero bytes, and waiting for them would hold
      // him until the idle time-out instead of telling him.
      for (int Read = 0; Read < 3 && Protocol == Expected; ++Read) {
        std::string Field = ReadToNul();
        if (!Field.empty() && RLoginFieldCount < 3) Names[RLoginFieldCount++] = HandshakeName(Field);
      }
      static const uint8_t Acknowledge = 0;
      WriteBytes(&Acknowledge, 1);
      Write("\b\b\bRLogin connection detected.\n\r\n\r");
    }
  }
  SetPriority(Kind == skAdmin ? 3 : 1);

  if (Protocol != Expected) {
    Reject(2, "Incorrect caller protocol (Node " + Node + ").",
           Protocol == spRLogin ? "Only Telnet connections allowed." : "Only RLogin connections allowed.");
    return false;
  }

  std::string Address = PeerAddressText();
  bool Known = !Address.empty();
  if (Known && Address != "127.0.0.1" && Address != "::1") {
    // The lists can change on the main thread (the console's ban command):
    // read them there.
    bool Allowed = false, Banned = false;
    Synchronize([&] { AddressAdmission(Kind, Address, Allowed, Banned); });
    if (!Allowed) {
      Reject(2, "Invalid source IP (Node " + Node + ", " + Address + ").", "Access denied!  Invalid source IP.");
      return false;
    }
    if (Banned) {
      Reject(2, "Banned source IP (Node " + Node + ", " + Address + ").", "Access denied!");
      return false;
    }
  }
  // Password guessing is slowed down and, from an address that keeps
  // failing, refused for a while (TPasswordGuard).
  TAttempt Attempt(Known ? Address : "Unknown");
  // An administrator the transport let in was judged there, guard and all.
  bool Guarded = Kind == skAdmin && Config.LockAdmin && !Edge;
  if (Guarded && !Attempt.Begin()) {
    Reject(0, "", "Access denied!  Too many password attempts.");
    return false;
  }
  if (Kind == skPlayer) {
    if (Host.LoginsDisabled()) {
      Reject(2, "Denying new connection (Node " + Node + ").", "Connections have been temporarily disabled.");
      return false;
    }
    if (Config.ActiveGames == 0) {
      if (Config.Games.Count() > 0)
        Reject(1, "All games are set to INACTIVE under XARN Games settings.",
               "There are no active games on this server.");
      else
        Reject(0, "", "There are no active games on this server.");
      return false;
    }
  }
  // The check and the entry in the connected-address list are one step on the
  // main thread, so two callers from one address cannot both pass in between.
  // An address that could not be read is neither checked nor listed.
  Synchronize([&] {
    AddressConnected = Kind == skPlayer && Config.LimitIP && Known && Host.IsAddressConnected(Address);
    if (!AddressConnected) {
      if (Config.LimitIP && Known) Host.AddAddress(Address);
      CallerAddress = Address;
    }
  });
  if (AddressConnected) {
    Reject(2, "Attempted second connection for active IP (Node " + Node + ").",
           "Only one connection is allowed for a single IP address.");
    return false;
  }
  if (!Raise(Events.OnAdmitted)) return false;
  FOutFill = FOutSent = 0;
  FOutFull = false;
  FInFill = FInWritten = 0;
  FInFull = false;

  if (Protocol == spTelnet) {
    int Rounds = Config.RequireLoginName ? 3 : 1;
    for (int Round = 1;; ++Round) {
      Names[1] = Trimmed(Prompt("Please enter your name (ENTER for none)", false, false, NameLimit));
      if (!Config.RequireLoginName || !Names[1].empty()) break;
      Write("\r\n");
      Write("A login name is required.\r\n");
      Write("\r\n");
      if (Round >= Rounds) {
        Close();
        return false;
      }
    }
    Names[0] = Names[1];
    Names[3].clear();
  }
  if (Kind == skAdmin) {
    bool Passed = Edge ? AdminPassedAtEdge() : CheckAdminPassword();
    if (Guarded && Attempt.End(Passed)) {
      LogText = "Refusing administrative connections from " + (Known ? Address : std::string("Unknown")) + " for " +
                std::to_string(TPasswordGuard::RefusalMs / 60000) + " minutes after " +
                std::to_string(TPasswordGuard::MaxFailures) + " failed passwords.";
      Synchronize([&] { Host.LogLine(LogText, "TRACE"); });
    }
    if (!Passed) {
      // Each wrong guess costs the guesser time; the node stays his meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(TPasswordGuard::PauseMs));
      Write("\r\nPassword invalid!");
      Close();
      return false;
    }
  }
  if (!Raise(Events.OnNamed)) return false;
  Names[2].clear();
  EditorMode = true;
  FirstMenu = true;
  return true;
}

bool TSession::CheckAdminPassword() {
  if (!Config.LockAdmin) {
    GlobalGameop = true;
    return true;
  }
  GlobalGameop = false;
  GameAccess.reset();
  std::string Answer = Prompt("Enter admin password", true, false, 80);
  bool Global = false;
  bool Passed = AdminPasswordAccess(Answer, Global, GameAccess);
  GlobalGameop = Global;
  return Passed;
}

bool TSession::AdminPassedAtEdge() {
  std::lock_guard<std::mutex> Guard(Edge->Lock);
  GlobalGameop = Edge->GlobalGameop;
  GameAccess = Edge->GameAccess;
  return Edge->AdminPassed;
}

bool AdminPasswordAccess(const std::string& Answer, bool& Global, std::bitset<256>& Games) {
  Global = false;
  Games.reset();
  if (Answer == Config.AdminPassword) {
    Global = true;
    return true;
  }
  if (Answer.empty() || !Config.LockLocalAdmin) return false;
  for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
    const TGameNode* Game = GameAt(Position);
    if (Game->AdminPassword == Answer) Games.set(static_cast<uint8_t>(Game->Letter));
  }
  return Games.any();
}
