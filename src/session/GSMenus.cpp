// The menus a caller sees between login and his game: the main menu, game
// descriptions, who is on line, and for administrators the remote command menu.

#include "session/GSMenus.h"

#include <chrono>
#include <thread>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"
#include "session/Session.h"
#include "session/Threads.h"

namespace {

// A zero or negative count gives an empty string, so Centre and GameListText may pass a width the
// text already overflows.
std::string Spaces(int Count) { return Count > 0 ? std::string(static_cast<size_t>(Count), ' ') : std::string(); }

// Text that is already Width or longer comes back whole, never cut, so a long user name widens its
// row instead of losing characters.
std::string Pad(const std::string& Text, size_t Width) {
  return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

// Centres on an 80-column line by starting at column 40 less half the length. A 20-character title
// gets 30 spaces; a text over 80 characters gets none.
std::string Centre(const std::string& Text) { return Spaces(40 - static_cast<int>(Text.size() / 2)) + Text; }

// Only ASCII letters change; bytes above 0x7F stay as they are, so CP437 text keeps its high
// characters.
std::string Upper(std::string Text) {
  for (char& Each : Text)
    if (Each >= 'a' && Each <= 'z') Each = static_cast<char>(Each - 32);
  return Text;
}

// The keys SelectGame accepts: the 26 capitals, Q included, which AskForGame and RunUpkeep take as
// the answer for no game.
TKeySet Letters() {
  TKeySet Keys;
  for (char Each = 'A'; Each <= 'Z'; ++Each) Keys.set(static_cast<uint8_t>(Each));
  return Keys;
}

}  // namespace

std::vector<std::string> WordWrap(const std::string& Text, size_t Width) {
  auto TrimRight = [](std::string Line) {
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    return Line;
  };
  std::vector<std::string> Lines;
  size_t At = 0;
  // The <= lets the piece after a final newline be read as an empty paragraph; the loop at the end
  // then removes it.
  while (At <= Text.size()) {
    size_t End = Text.find('\n', At);
    std::string Rest = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (!Rest.empty() && Rest.back() == '\r') Rest.pop_back();
    for (char& Each : Rest)
      if (Each == '\t') Each = ' ';
    // A paragraph keeps its indent; it breaks at the last blank that fits,
    // and a word longer than a line is cut at the width.
    bool Broken = false;
    while (Rest.size() > Width) {
      size_t Indent = Rest.find_first_not_of(' ');
      // rfind from Width also finds a blank at index Width itself, so the part kept before the
      // break is at most Width characters. With Width 10 and "  abc defghijkl", Break is 5: "
      // abc" is one line and "defghijkl" the next.
      size_t Break = Rest.rfind(' ', Width);
      // A line of only blanks that is longer than Width is dropped. Broken is still set, so no
      // empty line stands for it.
      if (Indent == std::string::npos) {
        Rest.clear();
      } else if (Break == std::string::npos || Break < Indent) {
        Lines.push_back(Rest.substr(0, Width));
        Rest.erase(0, Width);
      } else {
        // Blanks before the break are trimmed off this line and those after it are skipped, so the
        // next line starts at a word.
        Lines.push_back(TrimRight(Rest.substr(0, Break)));
        size_t Next = Rest.find_first_not_of(' ', Break);
        Rest.erase(0, Next == std::string::npos ? Rest.size() : Next);
      }
      Broken = true;
    }
    // An unbroken paragraph is always kept, even an empty one, so blank lines between paragraphs
    // survive. After a break, only a rest that is not blank is added.
    if (!Broken || !TrimRight(Rest).empty()) Lines.push_back(TrimRight(Rest));
    if (End == std::string::npos) break;
    At = End + 1;
  }
  while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
  return Lines;
}

std::string GameListText(const std::vector<TGameListEntry>& Games, bool Admin) {
  std::string Text;
  std::string Previous;
  int Written = 0;
  // Entries alternate between columns. A right entry is padded to start at index 39 and closes the
  // row with "\n\r". A 12-character left entry gets 27 spaces.
  for (const TGameListEntry& Game : Games) {
    std::string Suffix;
    if (!Game.Active) Suffix += " (INACTIVE)";
    if (Admin && !Game.Access) Suffix += " [LOCKED]";
    std::string Entry = std::string("<") + Game.Letter + "> " + Game.Title;
    // The suffix is always shown whole, and the letter and title are cut to leave room for it. "
    // (INACTIVE)" is 11 characters and leaves 26; both suffixes together take 20 and leave 17.
    // Every entry stays within 37.
    size_t Keep = Suffix.size() < 37 ? 37 - Suffix.size() : 0;
    Entry = Entry.substr(0, Keep) + Suffix;
    ++Written;
    if (Written % 2 == 1) {
      Text += Entry;
    } else {
      Text += Spaces(39 - static_cast<int>(Previous.size())) + Entry + "\n\r";
    }
    Previous = Entry;
  }
  // An odd count leaves the last row open, so it is closed here. An empty list gives an empty
  // text.
  if (Written % 2 == 1) Text += "\n\r";
  return Text;
}

TMenus::TMenus(TSession& Session) : S(Session) {}

bool TMenus::Listed(const TGameNode* Game) const {
  // A game must have its files present. An inactive one is listed only for administrators, and
  // MainKey uses the same test to decide which letters may be picked.
  return Game && Game->FilesPresent && (Game->Active || S.Kind == skAdmin);
}

void TMenus::ShowGameList() {
  std::vector<TGameListEntry> Entries;
  for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
    const TGameNode* Game = GameAt(Position);
    // Access is worked out for every caller, but GameListText shows it only when Admin is set.
    if (Listed(Game)) Entries.push_back({Game->Letter, Game->Title, Game->Active, S.HasGameAccess(Game->Letter)});
  }
  S.Write(GameListText(Entries, S.Kind == skAdmin));
}

bool TMenus::UseScreenCache(TScreenCache& Cache, const std::string& FileName, std::string& Text) {
  // The cache is shared with every session and reloaded in place: look at it
  // and take its text under the screen lock only.
  bool Usable;
  std::vector<std::string> Errors;
  // Termination is deferred across the locked section. If one was asked for meanwhile, it is
  // carried out only after the lock is released and any errors are logged.
  S.SetDeferTerminate(true);
  {
    std::lock_guard<std::mutex> Guard(XARN->ScreenLock);
    Usable = Cache.Loaded;
    // A file whose age differs from the cached one is reloaded in place. A failed reload makes the
    // cache unusable for this call, and its errors are logged once the lock is dropped.
    if (Usable && FileAge(Cache.Path) != Cache.FileAge) Usable = XARN->LoadScreenCache(Cache, FileName, &Errors);
    if (Usable) Text = Cache.Text;
  }
  S.SetDeferTerminate(false);
  // Each error is logged on the main thread through Synchronize. This happens outside ScreenLock,
  // so the main thread is never waited on while the lock is held.
  for (const std::string& Error : Errors) S.Synchronize([&] { XARN->LogError(Error); });
  if (S.Terminated()) S.Terminate();
  return Usable;
}

void TMenus::ShowMainMenu() {
  S.Write("\033[2J\033[0m");
  if (S.Kind == skAdmin) {
    S.Write("Vantrel Game Server Administrative Mode\n\r");
  } else {
    S.Write("Vantrel Game Server " + Pad(ProgramVersion(), 9) + "\n\r");
    S.Write("\n\r");
    // The three-second pause comes only on a player's first menu, and only when no custom intro
    // screen follows.
    if (!Config.DefIntro && S.FirstMenu) std::this_thread::sleep_for(std::chrono::seconds(3));
    S.FirstMenu = false;
  }
  S.Write("\n\r");
  if (S.Kind == skPlayer && !Config.DefIntro) {
    std::string Text;
    // The custom intro replaces the whole built-in menu, and ShowPrompt false keeps Run from
    // printing its prompt after it. If the screen cannot be used, the built-in menu below is shown
    // instead.
    if (UseScreenCache(XARN->IntroCache, Config.IntroMenu, Text)) {
      S.Write(Text);
      S.ShowPrompt = false;
      return;
    }
  }
  ShowGameList();
  S.Write("\n\r");
  S.Write("<#> Players Online");
  if (S.Kind == skAdmin) S.Write(Spaces(21) + "<@> Admins online");
  S.Write("\r\n");
  S.Write("<!> View game descriptions");
  if (S.Kind == skAdmin) {
    // The label depends on EditorMode, which the '$' key flips before redrawing this menu.
    S.Write(Spaces(13) + (S.EditorMode ? "<$> Start VNTREL sessions" : "<$> Start QVEDIT sessions"));
    S.Write("\n\r");
    S.Write("<*> Remote Command Menu\n\r");
  } else {
    S.Write("\n\r");
  }
  S.Write("<Q> Quit\n\r");
}

void TMenus::ShowDescriptionMenu() {
  std::string Text;
  // This works like the main menu's intro: a usable custom screen replaces the built-in view.
  // Otherwise ShowPrompt is set back to true for the built-in view.
  if (S.Kind == skPlayer && !Config.DefDesc && UseScreenCache(XARN->DescCache, Config.DescMenu, Text)) {
    S.Write(Text);
    S.ShowPrompt = false;
    return;
  }
  S.ShowPrompt = true;
  S.Write("\033[2J\033[0m");
  S.Write(Spaces(29) + "View Game Descriptions");
  S.Write("\n\r\n\r");
  ShowGameList();
  S.Write("\n\r");
  S.Write("<#> Players Online");
  if (S.Kind == skAdmin) S.Write(Spaces(21) + "<@> Admins online");
  S.Write("\r\n");
  S.Write("<!> Exit game description view\n\r");
  S.Write("<Q> Quit\n\r");
}

void TMenus::ShowRemoteMenu() {
  S.Write("\033[2J\033[0m");
  S.Write("Vantrel Game Server Remote Command Menu\n\r");
  S.Write("\n\r");
  S.Write("<1> Cycle Server\n\r");
  S.Write("<2> Disable Server\n\r");
  // The labels of 3 and 5 name the action a press would take, chosen from the server's current
  // flags.
  S.Write(XARN->DisableLogins ? "<3> Enable Logins\n\r" : "<3> Disable Logins\n\r");
  S.Write("<4> View Stats\n\r");
  S.Write(XARN->AlienManagerRunning ? "<5> Disable Alien Manager\n\r" : "<5> Enable Alien Manager\n\r");
  S.Write("<6> Run external maintenance\n\r");
  S.Write("<7> Spy on node\n\r");
  S.Write("<8> Reboot system\n\r");
  S.Write("<9> Display game logs\n\r");
  S.Write("\n\r");
  S.Write("<*> Exit RCM\n\r");
  S.Write("<Q> Quit\n\r");
}

void TMenus::ShowWhoIsOn(bool Admins) {
  S.Write("\033[2J");
  S.Write(Centre("Vantrel Game Server " + ProgramVersion()) + "\n\r");
  S.Write("\n\r");
  S.Write("\n\r");
  S.Write(Centre(Admins ? "Admins Online" : "Players Online") + "\n\r");
  S.Write("\n\r");
  std::string Lines;
  // The other sessions are read on the main thread through Synchronize. The text is written to
  // this caller only afterwards, so no socket write happens while the main thread is held.
  S.Synchronize([&] {
    for (int Node = 1; Node <= Config.NodeMax; ++Node) {
      // Node numbers shown to callers count down from the top slot. With NodeMax 10, node 1 is
      // slot 10 and node 10 is slot 1; WatchNode maps them back the same way.
      int Slot = Config.NodeMax + 1 - Node;
      if (!NodeInUse(Slot)) continue;
      TSession* Other = SessionAt(Slot);
      if (Other->Kind != (Admins ? skAdmin : skPlayer)) continue;
      // Callers' addresses appear only when the viewer is an administrator.
      std::string Address = S.Kind == skAdmin ? Other->CallerAddress : "";
      std::string Where =
          Other->CurrentGame.load() ? std::string(" Game ") + Other->GameLetter.load() + " : " : " Menu   : ";
      Lines += "Node " + Pad(std::to_string(Node), 3) + Where + Pad(Other->UserName(), 40) + " " + Address + "\n\r";
    }
  });
  S.Write(Lines.empty() ? "None\n\r" : Lines);
}

void TMenus::ShowStats() {
  std::vector<std::string> Report;
  S.Synchronize([&] {
    XARN->StatsReport(0);
    // The report is built and copied on the main thread; only the copy is used after Synchronize
    // returns.
    Report.assign(XARN->StatsText().begin(), XARN->StatsText().end());
  });
  S.Write("\n\r");
  S.Write("\n\r");
  // The report's last line is not sent. Writing Index + 1 < size keeps an empty report from
  // wrapping size() - 1 around.
  for (size_t Index = 0; Index + 1 < Report.size(); ++Index) S.Write(Report[Index] + "\n\r");
}

void TMenus::SendTextFile(const std::string& Path) {
  std::string Raw;
  int Error = 0;
  if (!ReadTextFile(Path, Raw, Error)) {
    ReportUnopened(Path, Error);
    return;
  }
  // Lines in chunks of about 255 characters, "\n\r" after every line but the last.
  std::string Chunk;
  size_t At = 0;
  // Sending stops early once the session is marked terminated.
  while (At < Raw.size() && !S.Terminated()) {
    size_t End = Raw.find('\n', At);
    // Last covers a final line with no newline, or one whose newline is the file's last byte. A
    // file ending in a newline therefore gets no "\n\r" after its last line.
    bool Last = End == std::string::npos || End + 1 >= Raw.size();
    std::string Line = Raw.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Chunk += Line;
    if (!Last) Chunk += "\n\r";
    At = End == std::string::npos ? Raw.size() : End + 1;
    // Lines gather until the chunk reaches 255 bytes or the last line. A single long line can make
    // a chunk longer than 255.
    if (Chunk.size() >= 255 || Last) {
      S.Write(Chunk);
      Chunk.clear();
    }
  }
  // Sends what gathered before the loop was ended by termination.
  if (!Chunk.empty()) S.Write(Chunk);
}

void TMenus::ReportUnopened(const std::string& Path, int Error) {
  // Name is the part after the last '/', or the whole Path when there is none; only one message
  // uses it.
  std::string Name = Path.substr(Path.rfind('/') == std::string::npos ? 0 : Path.rfind('/') + 1);
  // Each listed Error value chooses its own log message, and any other value gets the general read
  // message. The caller sees only the plain line below, whatever the value.
  switch (Error) {
    case 2:
      S.LogText = Path + " not found!";
      break;
    case 3:
      S.LogText = "Path to " + Name + " not found!";
      break;
    case 4:
      S.LogText = "Unable to open " + Path + "!";
      break;
    case 32:
      S.LogText = Path + " is locked!";
      break;
    default:
      S.LogText = "Unable to read " + Path + ".";
      break;
  }
  // The text goes through the session field LogText, which the main thread reads while this thread
  // waits in Synchronize.
  S.Synchronize([&] { XARN->LogError(S.LogText); });
  S.Write("Unable to open " + Path + "...");
  S.Write("\n\r");
}

void TMenus::ShowNotice(const std::string& Text) {
  S.Write("\n\r");
  S.Write("\n\r");
  S.Write(Text);
  S.Write("\n\r");
}

bool TMenus::RequireGlobal(bool Tell) {
  // Tell false lets RunUpkeep test access without telling the caller.
  if (S.GlobalGameop) return true;
  if (Tell) S.Write("Requires global gameop access");
  return false;
}

int TMenus::SelectNode() {
  // Echo is on only for this question, then restored.
  bool SavedEcho = S.Echo;
  S.Echo = true;
  std::string Answer = S.Prompt("Select node", false, true, 3);
  S.Echo = SavedEcho;
  // 65535 stands for an answer that is empty or not all digits. WatchNode keeps that value
  // unmapped, so its range check sees it.
  if (Answer.empty() || Answer.find_first_not_of("0123456789") != std::string::npos) return 65535;
  return std::stoi(Answer);
}

char TMenus::SelectGame(bool NoNewline) { return S.AskKey("Select game (Q for none)", Letters(), NoNewline, false); }

void TMenus::ShowGameDescription(const TGameNode& Game) {
  S.Write("\033[2J\033[0m");
  // A description whose name holds ".ANS" in any case is sent as it is, as an ANSI screen without
  // a title. Any other is word-wrapped to 79 columns under a centred title.
  bool Ansi = Upper(Game.Description).find(".ANS") != std::string::npos;
  if (Game.Description.empty() || !Ansi) {
    S.Write(Spaces(40 - static_cast<int>(Game.Title.size() / 2)) + Game.Title);
    S.Write("\n\r");
    S.Write("\n\r");
  }
  if (Game.Description.empty()) {
    S.Write("No description for this game...");
    S.Write("\n\r");
    return;
  }
  // The description file is looked up in the server's DescFile directory without regard to case.
  std::string Path = ResolveFileNoCase(Config.ServerRoot + "/DescFile", Game.Description);
  if (!Ansi) {
    std::string Text;
    int Error = 0;
    bool Read;
    // The plain file is read under the same lock and deferred termination as the cached screens.
    S.SetDeferTerminate(true);
    {
      std::lock_guard<std::mutex> Guard(XARN->ScreenLock);
      Read = ReadTextFile(Path, Text, Error);
    }
    S.SetDeferTerminate(false);
    if (!Read) {
      ReportUnopened(Path, Error);
      return;
    }
    for (const std::string& Line : WordWrap(Text, 79)) S.Write(Line + "\n\r");
    return;
  }
  // The whole ANSI file is sent while ScreenLock is held, and any termination asked for meanwhile
  // is carried out afterwards.
  S.SetDeferTerminate(true);
  {
    std::lock_guard<std::mutex> Guard(XARN->ScreenLock);
    SendTextFile(Path);
    S.ShowPrompt = false;
  }
  S.SetDeferTerminate(false);
  if (S.Terminated()) S.Terminate();
}

void TMenus::SetNodeStatus(const std::string& Text) {
  // The text goes to the main thread through LogText, as in ReportUnopened.
  S.LogText = Text;
  S.Synchronize([&] { XARN->SetNodeStatus(S.Slot, S.LogText); });
}

void TMenus::Throttle() {
  // This applies to players only: a throttled action waits until one second has passed since the
  // last Acted, checking every 100 ms. A zero time point means nothing has acted yet.
  if (S.Kind != skPlayer || FLastAction.time_since_epoch().count() == 0) return;
  while (std::chrono::steady_clock::now() - FLastAction < std::chrono::seconds(1)) {
    if (S.Terminated()) S.Terminate();  // a caller who left is not waited for
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TMenus::Acted() {
  if (S.Kind == skPlayer) FLastAction = std::chrono::steady_clock::now();
}

void TMenus::Echo(uint8_t Key) {
  // FKeyActed makes Run reprint the prompt. Keys ignored without an echo leave it false, so no
  // prompt repeats for them.
  FKeyActed = true;
  S.WriteBytes(&Key, 1);
}

[[noreturn]] void TMenus::Run() {
  S.ShowPrompt = true;
  ShowMainMenu();
  FDescriptionView = false;
  S.UpperCaseInput = true;
  S.Echo = false;
  // Starting with FKeyActed true makes the first round print the prompt; zeroing FLastAction lets
  // the first action through unthrottled.
  FKeyActed = true;
  FRemote = false;
  FLastAction = {};
  for (;;) {
    if (FKeyActed && S.ShowPrompt) {
      S.NewLine();
      S.Write("Selection (? for menu): ");
    }
    // ShowPrompt is reset each round, so a screen that suppressed the prompt suppresses it once
    // only.
    S.ShowPrompt = true;
    FKeyActed = false;
    uint8_t Keys[256];
    int Count = S.ReadKeys(Keys, sizeof Keys);
    for (int Index = 0; Index < Count; ++Index) {
      // FRemote is checked per key, so keys after '*' in the same read go to the remote menu.
      if (FRemote)
        RemoteKey(Keys[Index]);
      else
        MainKey(Keys[Index]);
    }
  }
}

void TMenus::MainKey(uint8_t Key) {
  bool Admin = S.Kind == skAdmin;
  // Q is kept out of the game lookup because it always means quit.
  TGameNode* Game = Key >= 'A' && Key <= 'Z' && Key != 'Q' ? FindGameByLetter(static_cast<char>(Key)) : nullptr;
  switch (Key) {
    case '!':
      Throttle();
      Echo(Key);
      FDescriptionView = !FDescriptionView;
      if (FDescriptionView)
        ShowDescriptionMenu();
      else
        ShowMainMenu();
      Acted();
      return;
    case '#':
      Throttle();
      Echo(Key);
      ShowWhoIsOn(false);
      Acted();
      return;
    case '$':
      if (!Admin || FDescriptionView) return;
      Echo(Key);
      S.EditorMode = !S.EditorMode;
      ShowMainMenu();
      return;
    case '*':
      if (!Admin || FDescriptionView) return;
      Echo(Key);
      SetNodeStatus("Remote Command Menu...");
      ShowRemoteMenu();
      FRemote = true;
      return;
    case '?':
      Throttle();
      Echo(Key);
      if (FDescriptionView)
        ShowDescriptionMenu();
      else
        ShowMainMenu();
      Acted();
      return;
    case '@':
      if (!Admin) return;
      Echo(Key);
      ShowWhoIsOn(true);
      return;
    case 'Q':
      Throttle();
      Echo(Key);
      S.Close();
      return;
    default:
      break;
  }
  // Letters with no listed game are ignored silently, without an echo.
  if (!Listed(Game)) return;
  Throttle();
  Echo(Key);
  if (FDescriptionView) {
    ShowGameDescription(*Game);
    Acted();
    return;
  }
  // Players go straight to any listed game here; only administrators are checked for access to it.
  if (!Admin || S.HasGameAccess(Game->Letter)) {
    // The watcher is detached before the game starts.
    StopWatcherWithoutAccess(Game->Letter);
    S.CurrentGame = Game;
    S.GameLetter = Game->Letter;
    S.RequestGameStart();
    return;
  }
  ShowNotice("Your do not have access to that game.");
}

void TMenus::StopWatcherWithoutAccess(char Letter) {
  // SpiedBy is the watching session's slot, and 0 when no one watches.
  int Watcher = S.SpiedBy;
  if (!Watcher) return;
  S.Synchronize([&] {
    // The watcher is checked again on the main thread, since it may have gone since SpiedBy was
    // read.
    if (!NodeInUse(Watcher)) return;
    TSession* Watching = SessionAt(Watcher);
    if (Watching->HasGameAccess(Letter)) return;
    // Detached here, before the game starts: not one byte of it may reach him.
    {
      std::lock_guard<std::mutex> Guard(S.SpyLock);
      S.OnSpyHook = nullptr;
      S.SpiedBy = 0;
    }
    Watching->Write("\n\r");
    Watching->Write("\n\r");
    Watching->Write("Unable to continue.  You do not have access to this game");
    // StopSpying ends the watcher's Watch loop. A watcher blocked waiting to read is woken so it
    // sees the flag.
    Watching->StopSpying = true;
    if (Watching->WaitingToRead) {
      Watching->WaitingToRead = false;
      Watching->Resume();
    }
  });
}

void TMenus::RemoteKey(uint8_t Key) {
  static const std::string Valid = "*123456789?Q";
  // Keys outside the menu are ignored without an echo.
  if (Valid.find(static_cast<char>(Key)) == std::string::npos) return;
  Echo(Key);
  switch (Key) {
    case '*':
      SetNodeStatus("Processing menu commands...");
      ShowMainMenu();
      FRemote = false;
      return;
    case '1':
    case '2': {
      S.NewLine();
      S.NewLine();
      const char* Question =
          Key == '1' ? "You will be disconnected!  Continue?" : "The server cannot be restarted remotely!  Continue?";
      if (RequireGlobal(true) && S.AskYesNo(Question, 'N')) {
        S.NewLine();
        S.NewLine();
        // PostMessage does not wait for the main thread, so the session closes straight after
        // queueing the request.
        PostMessage(XARN->Handle(), WM_REMOTE_ADMIN, Key == '1' ? 1 : 2, 0);
        S.Close();
      }
      S.NewLine();
      return;
    }
    case '3':
      S.NewLine();
      S.NewLine();
      if (RequireGlobal(true)) {
        bool Disabled = false;
        S.Synchronize([&] { Disabled = XARN->ToggleDisableLogins(); });
        S.Write(Disabled ? "Logins are disabled" : "Logins are enabled");
        S.LogText = Disabled ? "Completed remote admin - Disable Logins" : "Completed remote admin - Enable Logins";
        S.Synchronize([&] { XARN->SetStatus(S.LogText); });
      }
      S.NewLine();
      return;
    case '4':
      ShowStats();
      return;
    case '5':
      S.NewLine();
      S.NewLine();
      if (RequireGlobal(true)) {
        // The message is chosen from the flag before the toggle. SendMessage waits until the main
        // thread has handled it.
        S.Write(XARN->AlienManagerRunning ? "Alien Servers are disabled" : "Alien Servers are enabled");
        SendMessage(XARN->Handle(), WM_REMOTE_ADMIN, 3, 0);
      }
      S.NewLine();
      return;
    case '6':
      RunUpkeep();
      return;
    case '7':
      WatchNode();
      return;
    case '8':
      S.NewLine();
      S.NewLine();
      if (RequireGlobal(true) &&
          S.AskYesNo("If XARN does not start automatically on power-up, it will not be accessible.\n\r"
                     "If you do not have direct instruction from the owner of this server, you should\n\r"
                     "not continue!\n\r\n\rContinue?",
                     'N')) {
        S.NewLine();
        S.NewLine();
        // A reboot needs both confirmations.
        if (S.AskYesNo("Are you sure?", 'N')) {
          PostMessage(XARN->Handle(), WM_REMOTE_ADMIN, 5, 0);
          S.Close();
        }
      }
      S.NewLine();
      return;
    case '9': {
      S.NewLine();
      S.NewLine();
      char Letter;
      if (TGameNode* Game = AskForGame(false, Letter)) {
        S.NewLine();
        SendTextFile(Game->Directory + "/QVGAME.LOG");
        S.NewLine();
      }
      return;
    }
    case '?':
      ShowRemoteMenu();
      return;
    case 'Q':
      S.Close();
      return;
    default:
      return;
  }
}

void TMenus::RunUpkeep() {
  S.NewLine();
  S.NewLine();
  // The main thread decides: another administrator, or the daily run, may
  // have started a run since this one read the flag.
  auto StartUpkeep = [&](char Letter, const std::string& Notice) {
    // A run starts only when the flag reads false and the main thread's handler returns non-zero.
    // Letter 0 asks for all games.
    bool Started =
        !XARN->UpkeepRunning && SendMessage(XARN->Handle(), WM_REMOTE_ADMIN, 4, static_cast<LPARAM>(Letter)) != 0;
    ShowNotice(Started ? Notice : "External maintenance is already running...");
  };
  // Global gameops are first offered all games, and declining falls through to the single-game
  // question. Others go straight to the game question.
  if (RequireGlobal(false) && S.AskYesNo("Run upkeep for ALL games?", 'N')) {
    S.NewLine();
    S.NewLine();
    if (S.AskYesNo("Are you sure?", 'N'))
      StartUpkeep(0, "Running external maintenance...");
    else
      S.NewLine();
    return;
  }
  if (RequireGlobal(false)) {
    S.NewLine();
    S.NewLine();
  }
  char Letter;
  if (AskForGame(true, Letter)) {
    S.NewLine();
    S.NewLine();
    if (S.AskYesNo(std::string("Run upkeep for Game ") + Letter + ".  Are you sure?", 'N'))
      StartUpkeep(Letter, std::string("Running external maintenance on Game ") + Letter + "...");
    else
      ShowNotice("Command aborted!");
  } else if (Letter == 'Q') {
    S.NewLine();
  }
}

TGameNode* TMenus::AskForGame(bool NoNewline, char& Letter) {
  ShowGameList();
  S.NewLine();
  Letter = SelectGame(NoNewline);
  TGameNode* Game = FindGameByLetter(Letter);
  // A game counts only when both the letter finds it and the caller has access to it.
  if (Game && S.HasGameAccess(Letter)) return Game;
  if (Letter != 'Q') ShowNotice(Game ? "You do not have access to that game" : "Not a valid game");
  return nullptr;
}

void TMenus::WatchNode() {
  S.NewLine();
  S.NewLine();
  int Node = SelectNode();
  // The node number as ShowWhoIsOn shows it is mapped back to its slot: with NodeMax 8, node 3 is
  // slot 6. 65535 stays as it is.
  int Target = Node == 65535 ? Node : Config.NodeMax + 1 - Node;
  S.SpyTarget = Target;
  bool Valid = false;
  if (Target < 1 || Target > Config.NodeMax)
    ShowNotice("Invalid node");
  else if (NodeInUse(Target) && Target == S.Slot)
    ShowNotice("Can't spy on this node");
  else if (!NodeInUse(Target))
    ShowNotice("Inactive node");
  else
    Valid = true;
  if (Valid) {
    char Letter = 0;
    S.Synchronize([&] {
      // Letter stays 0 when the target is not in a game.
      if (NodeInUse(Target) && SessionAt(Target)->CurrentGame.load()) Letter = SessionAt(Target)->GameLetter;
    });
    if (!S.HasGameAccess(Letter)) {
      ShowNotice("You do not have access to that game");
    } else {
      S.Echo = false;
      SetNodeStatus("Spying on node " + std::to_string(Node) + "...");
      ShowNotice("Press <ENTER> to return to menu");
      Watch(Target);
      SetNodeStatus("Remote Command Menu...");
      S.Echo = false;
      // The hook is detached only if this session is still the recorded watcher, since
      // StopWatcherWithoutAccess may already have detached it.
      S.Synchronize([&] {
        S.StopSpying = false;
        S.NoTimeout = false;
        if (NodeInUse(Target) && SessionAt(Target)->SpiedBy == S.Slot) {
          TSession* Watched = SessionAt(Target);
          std::lock_guard<std::mutex> Guard(Watched->SpyLock);
          Watched->OnSpyHook = nullptr;
          Watched->SpiedBy = 0;
        }
      });
      ShowRemoteMenu();
    }
  }
  S.SpyTarget = 0;
}

void TMenus::Watch(int Target) {
  TSession* Watcher = &S;
  // The hook is installed under the watched session's SpyLock, the same lock that every detach
  // here takes.
  S.Synchronize([&] {
    if (!NodeInUse(Target)) {
      S.StopSpying = true;
      return;
    }
    TSession* Watched = SessionAt(Target);
    std::lock_guard<std::mutex> Guard(Watched->SpyLock);
    Watched->SpiedBy = S.Slot;
    // The watcher's own destruction detaches it under this same lock.
    Watched->OnSpyHook = [Watcher](const uint8_t* Bytes, int Length) { SendSocket(Watcher->Socket, Bytes, Length); };
    S.NoTimeout = true;
  });
  // The loop ends on Enter, on a failed read, or when another thread sets StopSpying before the
  // next read.
  while (!S.StopSpying) {
    uint8_t Byte = 0;
    if (!S.ReadRawByte(Byte)) break;
    if (Byte == '\r') break;
  }
}
