#include "core/ServerFixture.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/RegCfig.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "support/Caller.h"

namespace {

void SetValue(const std::string& Key, const std::string& Name, const std::string& Value) {
  HKEY Opened;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, &Opened), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Opened, Name, Value), ERROR_SUCCESS);
}

}  // namespace

TRecordedCaller::TRecordedCaller(uint16_t Port, const std::string& Name)
    : FThread([this, Port, Name] { Run(Port, Name); }) {}

TRecordedCaller::~TRecordedCaller() {
  // The socket is read once, so the check and the shutdown see the same value even if Run clears
  // it meanwhile. Shutting it down wakes a blocked Receive, so the thread can end and the join
  // returns.
  if (int Socket = FSocket; Socket >= 0) ::shutdown(Socket, SHUT_RDWR);
  FThread.join();
}

// The socket is published before the login, so the destructor can hang up a login still in
// progress. A failed login sets only FEnded, which Call waits on as well as FLoggedIn.
void TRecordedCaller::Run(uint16_t Port, std::string Name) {
  TCaller Caller(Port);
  FSocket = Caller.Socket();
  if (!Caller.TelnetLogin(Name)) {
    FEnded = true;
    return;
  }
  FLoggedIn = true;
  for (;;) {
    std::string Got = Caller.Receive(60000);
    if (Got.empty()) break;
    auto Now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> Guard(FLock);
    FReceived += Got;
    // Every byte of a chunk gets the same time, so arrival times are only as fine as the chunks
    // the reads return.
    FByteTimes.insert(FByteTimes.end(), Got.size(), Now);
  }
  FSocket = -1;
  FEnded = true;
}

std::string TRecordedCaller::Received() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FReceived;
}

std::vector<int64_t> TRecordedCaller::ArrivalsOf(const std::string& Text) {
  std::lock_guard<std::mutex> Guard(FLock);
  std::vector<int64_t> Times;
  // The search restarts one byte after each match, so overlapping occurrences count too. Each time
  // is taken at the last byte of the match: for Text "ab" found at offset 3, it is the stamp of
  // byte 4 less the stamp of byte 0.
  for (size_t At = FReceived.find(Text); At != std::string::npos; At = FReceived.find(Text, At + 1))
    Times.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(FByteTimes[At + Text.size() - 1] - FByteTimes.front())
            .count());
  return Times;
}

TServerFixture::TServerFixture() : FOldDir(GetCurrentDir()) {
  namespace fs = std::filesystem;
  fs::create_directories(Root.File("GAME"));
  // Every program from the build's game directory goes into GAME, where AddGame runs UNIFORGE.EXE
  // from.
  for (const auto& Entry : fs::directory_iterator(XARN_GAME_DIR))
    fs::copy_file(Entry.path(), Root.File("GAME/" + Entry.path().filename().string()),
                  fs::copy_options::overwrite_existing);
  Set("Installed", "T");
  Set("ServerRoot", Root.Path());
  Set("AddrMode", "0");
  Set("IPAddr", "127.0.0.1");
  Set("LocalMode", "T");
  Set("Port", std::to_string(PlayerPort));
  Set("AdminPort", std::to_string(AdminPort));
  Set("NodeMax", "4");
  Set("Priority", "1");
  Set("Log", "T");
  Set("Timeout", "600");
  Set("CycleServer", "F");
  Set("LogNew", "F");  // one log across stops and starts
  Set("UpkeepShow", "F");
  // A game to log in to; its files are not needed for that.
  SetGame('A', "Deleted", "F");
  SetGame('A', "Active", "T");
  SetGame('A', "Directory", Root.File("games/none"));
  SetGame('A', "Title", "Vantrel");
}

TServerFixture::~TServerFixture() {
  // Stop comes first, so no caller thread or server outlives what it uses, and the form is
  // released only after the server.
  Stop();
  Form.reset();
  SetCurrentDir(FOldDir);
}

void TServerFixture::Stop() {
  // Clearing the callers runs each one's destructor, which hangs up and joins its thread, before
  // the server is stopped.
  Callers.clear();
  if (Server && (Server->Online() || Server->ClosingInProgress())) {
    // The server is toggled only when it is on line and not already closing; a close already under
    // way is just waited for.
    if (Server->Online() && !Server->ClosingInProgress()) Server->ToggleServer();
    EXPECT_TRUE(PumpUntil([&] { return !Server->Online(); }));
  }
  Server.reset();
}

void TServerFixture::Restart() {
  Stop();
  Start();
}

void TServerFixture::Set(const std::string& Name, const std::string& Value) { SetValue(ConfigurationKey, Name, Value); }

void TServerFixture::SetGame(char Letter, const std::string& Name, const std::string& Value) {
  SetValue(std::string(ProductKey) + "\\Games\\" + Letter, Name, Value);
}

std::string TServerFixture::AddGame(char Letter, const std::string& Title, bool Active) {
  // The game's data is built by UNIFORGE.EXE in games/<Letter>, with up to 30 seconds for it to
  // end. The game is then registered under that letter in the same way as game A.
  std::string Directory = Root.File("games/" + std::string(1, Letter));
  std::filesystem::create_directories(Directory);
  // Started as the server starts programs: a fork by Qt in a process with
  // threads is more than the thread sanitizer can follow.
  TProcessHandle Forge;
  EXPECT_TRUE(StartProcess({Root.File("GAME/UNIFORGE.EXE"), "UNIFORGE DATA=" + Directory + " DESC=" + Title}, Forge));
  EXPECT_EQ(WaitForProcess(Forge, 30000), wrEnded);
  CloseProcessHandle(Forge);
  SetGame(Letter, "Deleted", "F");
  SetGame(Letter, "Active", Active ? "T" : "F");
  SetGame(Letter, "Directory", Directory);
  SetGame(Letter, "Title", Title);
  return Directory;
}

void TServerFixture::SetTask(const std::string& Key, const std::string& Name, const std::string& Value) {
  SetValue(std::string(ProductKey) + "\\Tasks\\" + Key, Name, Value);
}

std::string TServerFixture::Script(const std::string& Name, const std::string& Body) {
  std::string Path = Root.File(Name);
  // The shell line makes the body run under /bin/sh, and mode 0755 lets the owner write the file
  // and everyone run it.
  WriteWholeFile(Path, "#!/bin/sh\n" + Body + "\n");
  ::chmod(Path.c_str(), 0755);
  return Path;
}

TXARN& TServerFixture::Make() {
  Form = std::make_unique<TThreadForm>();
  ScreenLog.clear();
  Server = std::make_unique<TXARN>();
  Server->Log().OnScreenLine = [this](const TScreenLine& Line) { ScreenLog.push_back(Line.Text); };
  // With these waits a countdown minute lasts Minute ms, a retry 300 ms and an auto-start second
  // 50 ms.
  Server->Waits.CountdownMinuteMs = Minute;
  Server->Waits.CycleRetryMs = 300;
  Server->Waits.AutoStartSecondMs = 50;
  return *Server;
}

void TServerFixture::Start() {
  Make();
  Server->StartStop();
  ASSERT_TRUE(Server->Online());
}

TRecordedCaller& TServerFixture::Call(const std::string& Name) {
  // Each caller is held by pointer, so the returned reference stays valid as more callers are
  // added.
  Callers.push_back(std::make_unique<TRecordedCaller>(PlayerPort, Name));
  TRecordedCaller& Caller = *Callers.back();
  // Waits up to 10 seconds for the login to finish either way, then fails the test if it did not
  // succeed.
  EXPECT_TRUE(PumpUntil([&] { return Caller.LoggedIn() || Caller.Ended(); }, 10000));
  EXPECT_TRUE(Caller.LoggedIn());
  return Caller;
}

std::string TServerFixture::LogFile() const { return ReadWholeFile(Root.File("XARN.LOG")); }

bool TServerFixture::Logged(const std::string& Text, int TimeoutMs) {
  // The whole log file is read again on each poll until Text appears or the time runs out.
  return PumpUntil([&] { return LogFile().find(Text) != std::string::npos; }, TimeoutMs);
}

bool TServerFixture::Shown(const std::string& Text, int TimeoutMs) {
  return PumpUntil([&] { return ScreenAt(Text) >= 0; }, TimeoutMs);
}

int TServerFixture::ScreenAt(const std::string& Text, int From) const {
  // A negative From counts as 0, so for From -3 the search starts at the first line.
  for (size_t Index = static_cast<size_t>(std::max(From, 0)); Index < ScreenLog.size(); ++Index)
    if (ScreenLog[Index].find(Text) != std::string::npos) return static_cast<int>(Index);
  return -1;
}
