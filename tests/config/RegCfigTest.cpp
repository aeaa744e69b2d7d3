/*
 * Tests the configuration loader and saver against a temporary registry store. CreateLists reports
 * a first run, LoadSettings reads every value into the global Config under its clamping and
 * default rules, and SaveSettings writes back the settings, games, tasks, address lists and admin
 * keys. The ConfigTest fixture gives each test its own TTempRegistry, turns fatal exits into
 * TFatal exceptions and starts from a fresh record. Store writes raw values, Stored reads them
 * back, and ValueNames lists names in enumeration order, so tests can check both what was loaded
 * and what was written in which order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/RegCfig.h"
#include "platform/Console.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace {

// Carries the lines a fatal exit would have shown, so a test can catch the exit and compare its
// message instead of the process ending.
struct TFatal : std::runtime_error {
  std::vector<std::string> Lines;
  explicit TFatal(std::vector<std::string> Shown) : std::runtime_error("fatal"), Lines(std::move(Shown)) {}
};

// These are string copies of the key paths, so they can be joined with subkey names such as
// \\Games\\A.
const std::string Configuration = ConfigurationKey;
const std::string Product = ProductKey;

// A store of its own, fatal exits turned into exceptions, a fresh record.
class ConfigTest : public ::testing::Test {
 protected:
  // The hook is installed first so that any fatal exit during the test throws into it.
  // BuildDefaults and FreeLists reset Config and its lists, so no test sees another test's record.
  ConfigTest() {
    SetFatalHook([](const std::vector<std::string>& Lines) { throw TFatal(Lines); });
    BuildDefaults();
    FreeLists();
  }
  // Removes the throwing hook so that it does not outlive the fixture.
  ~ConfigTest() override { SetFatalHook(nullptr); }

  // Creates the key if it is absent and writes one value with the given type. A failed ASSERT
  // returns from this helper only, not from the calling test.
  void Store(const std::string& Key, const std::string& Name, const std::string& Text, DWORD Type = REG_SZ) {
    HKEY Handle;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, &Handle), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(Handle, Name, Text, Type), ERROR_SUCCESS);
  }
  // Returns the value as text, or the marker <no key> or <missing>, so a test can tell an absent
  // key from an absent value.
  std::string Stored(const std::string& Key, const std::string& Name) {
    HKEY Handle;
    std::vector<uint8_t> Data;
    DWORD Type = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key, &Handle) != ERROR_SUCCESS) return "<no key>";
    if (RegQueryValueEx(Handle, Name, &Type, &Data, 4096) != ERROR_SUCCESS) return "<missing>";
    return RegDataText(Data);
  }
  // Enumerates by index until RegEnumValue stops succeeding, so the names come back in the store's
  // enumeration order, which the ordering tests compare against.
  std::vector<std::string> ValueNames(const std::string& Key) {
    HKEY Handle;
    std::vector<std::string> Names;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key, &Handle) != ERROR_SUCCESS) return Names;
    std::string Name;
    for (DWORD Index = 0; RegEnumValue(Handle, Index, &Name, nullptr, nullptr) == ERROR_SUCCESS; ++Index)
      Names.push_back(Name);
    return Names;
  }
  // Mirrors a program start, lists first and then settings. Calling it again reloads Config from
  // the store.
  void Load() {
    CreateLists();
    LoadSettings();
  }

  // As a member it is constructed before the constructor body runs, so every test body works
  // against its own store.
  TTempRegistry Registry;
};

// The directory is derived from the letter: 'B' gives /srv/gameB.
std::unique_ptr<TGameNode> Game(char Letter, const std::string& Title, bool Active = true) {
  auto Node = std::make_unique<TGameNode>();
  Node->Letter = Letter;
  Node->Title = Title;
  Node->Active = Active;
  Node->Directory = "/srv/game" + std::string(1, Letter);
  return Node;
}

}  // namespace

// CreateLists returns true only while the store lacks the Installed value, which this load then
// writes.
TEST_F(ConfigTest, AnEmptyStoreLoadsEveryDefaultAndWritesThemBackInLoadOrder) {
  EXPECT_TRUE(CreateLists());  // first run
  LoadSettings();
  EXPECT_EQ(Config.NodeMax, 16);
  EXPECT_EQ(Config.Port, 23);
  EXPECT_EQ(Config.AdminPort, 2003);
  EXPECT_EQ(Config.SSHPort, 0);  // a new store serves no SSH
  EXPECT_EQ(Config.AdminSSHPort, 0);
  EXPECT_EQ(Config.SSHGraceTime, 30);
  EXPECT_EQ(Config.Timeout, 45);
  EXPECT_EQ(Config.AddrMode, 2);
  EXPECT_EQ(Config.Priority, 2);
  EXPECT_EQ(Config.IPAddr, "127.0.0.1");
  EXPECT_EQ(Config.AddressOctets, (std::array<uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(Config.AdminPassword, "qorvu");
  EXPECT_EQ(Config.IntroMenu, "Intro.Ans");
  EXPECT_TRUE(Config.LockAdmin && Config.LoadOnStart && Config.DefIntro && Config.DefDesc && Config.LogNew);
  EXPECT_FALSE(Config.Log || Config.LimitIP || Config.AsService || Config.RequireLoginName);
  EXPECT_TRUE(Config.UpkeepTimeValid);
  EXPECT_EQ(Config.UpkeepTimeIndex, 8);
  EXPECT_EQ(Config.TotalSince.size(), 8u);
  EXPECT_EQ(Config.Games.Count(), 0);

  // Non-empty defaults are written back at the moment they are read; empty ones are not.
  const std::vector<std::string> Expected = {"Installed",
                                             "ServerRoot",
                                             "Version",
                                             "Beta",
                                             "Log",
                                             "LogNew",
                                             "CycleAliens",
                                             "CycleServer",
                                             "LimitIP",
                                             "GameProtocol",
                                             "AdminProtocol",
                                             "RLoginName",
                                             "Priority",
                                             "IPAddr",
                                             "AddrMode",
                                             "LocalMode",
                                             "Port",
                                             "NodeMax",
                                             "Timeout",
                                             "LoadOnStart",
                                             "RunMinimized",
                                             "AutoRun",
                                             "IconAdminOnly",
                                             "ShowIcon",
                                             "RequireLoginName",
                                             "TotalConnections",
                                             "TotalSince",
                                             "IntroMenu",
                                             "DescMenu",
                                             "Monitor",
                                             "MonitorMode",
                                             "MonitorSecs",
                                             "DUNEnabled",
                                             "HandleDUNDisconnect",
                                             "DefIntro",
                                             "DefDesc",
                                             "AdminPort",
                                             "LockAdmin",
                                             "AdminPassword",
                                             "LockLocalAdmin",
                                             "UpkeepTimeIndex",
                                             "UpkeepTimeAM",
                                             "UpkeepShow",
                                             "GDomLocal",
                                             "ADomLocal",
                                             "WebPort",
                                             "SSHPort",
                                             "AdminSSHPort",
                                             "SSHGraceTime"};
  // This is the read order of LoadSettings, not the write order of SaveSettings. Names such as
  // RunAs, WebCertificate and DUNEntry, which saving writes, do not appear here.
  EXPECT_EQ(ValueNames(Configuration), Expected);
  EXPECT_FALSE(CreateLists());  // "Installed" is there now
}

TEST_F(ConfigTest, StoredValuesFollowTheLoadRules) {
  struct TCase {
    const char* Name;
    const char* Stored;
    std::function<int64_t()> Loaded;
    int64_t Expected;
  };
  // Bad numbers are clamped or reset: NodeMax 0 rises to 1 and 150 falls to 100, yet 300 loads as
  // 44, the same as 300 modulo 256. Port 70000 keeps its low 16 bits, flags accept only upper-case
  // T, and negative or non-numeric totals become 0.
  const std::vector<TCase> Cases = {
      {"NodeMax", "0", [] { return Config.NodeMax; }, 1},
      {"NodeMax", "150", [] { return Config.NodeMax; }, 100},
      {"NodeMax", "300", [] { return Config.NodeMax; }, 44},
      {"Timeout", "5", [] { return Config.Timeout; }, 10},
      {"Timeout", "9999", [] { return Config.Timeout; }, 600},
      {"Priority", "7", [] { return Config.Priority; }, 2},
      {"GameProtocol", "3", [] { return Config.GameProtocol; }, 0},
      {"AdminProtocol", "2", [] { return Config.AdminProtocol; }, 2},
      {"RLoginName", "5", [] { return Config.RLoginName; }, 1},
      {"AddrMode", "9", [] { return Config.AddrMode; }, 0},
      {"HandleDUNDisconnect", "-4", [] { return Config.HandleDUNDisconnect; }, 0},
      {"HandleDUNDisconnect", "12", [] { return Config.HandleDUNDisconnect; }, 3},
      {"TotalConnections", "-1", [] { return Config.TotalConnections; }, 0},
      {"TotalConnections", "lots", [] { return Config.TotalConnections; }, 0},
      {"TotalConnections", "1234", [] { return Config.TotalConnections; }, 1234},
      {"Port", "70000", [] { return Config.Port; }, 70000 & 0xFFFF},
      {"LimitIP", "t", [] { return Config.LimitIP; }, 0},
      {"LimitIP", "T", [] { return Config.LimitIP; }, 1},
      {"UpkeepTimeIndex", "noon", [] { return Config.UpkeepTimeValid; }, 0},
      {"UpkeepTimeIndex", "23", [] { return Config.UpkeepTimeIndex; }, 23},
  };
  // All cases share one store and one Config, so every reload also sees the values stored by
  // earlier cases. Later cases for the same name overwrite them.
  for (const TCase& Case : Cases) {
    Store(Configuration, Case.Name, Case.Stored);
    Load();
    EXPECT_EQ(Case.Loaded(), Case.Expected) << Case.Name << " stored as " << Case.Stored;
  }
}

TEST_F(ConfigTest, UnusableValuesAreReplacedByTheirDefaultInTheStore) {
  struct TCase {
    const char* Name;
    const char* Stored;
    DWORD Type;
    const char* StoredAfter;
  };
  // Each stored value is refused and the load writes the default over it. A 16-character IPAddr is
  // one character too long, and a REG_EXPAND_SZ Port is replaced even though its text is a number.
  const std::vector<TCase> Cases = {
      {"LockAdmin", "TRUE", REG_SZ, "T"},                   // longer than a flag
      {"IPAddr", "10.0.0", REG_SZ, "127.0.0.1"},            // a dot missing
      {"IPAddr", "10.0.0.x", REG_SZ, "127.0.0.1"},          // fourth number not a number
      {"IPAddr", "192.168.100.1000", REG_SZ, "127.0.0.1"},  // 16 characters
      {"Port", "2323", REG_EXPAND_SZ, "23"},                // not REG_SZ
      {"AdminPassword", "", REG_SZ, ""},                    // empty stays empty in the store
  };
  for (const TCase& Case : Cases) {
    Store(Configuration, Case.Name, Case.Stored, Case.Type);
    Load();
    EXPECT_EQ(Stored(Configuration, Case.Name), Case.StoredAfter) << Case.Name << " stored as " << Case.Stored;
  }
  // The empty AdminPassword stays empty in the store while Config holds the default, so the loaded
  // and stored values differ.
  EXPECT_EQ(Config.AdminPassword, "qorvu");
  EXPECT_EQ(Config.IPAddr, "127.0.0.1");
}

TEST_F(ConfigTest, SaveWritesEverySettingInItsOrderThenTheLists) {
  Load();
  // Once Fresh is in place after Load, the only values present are those SaveSettings writes, in
  // the order it writes them.
  TTempRegistry Fresh;  // an empty store shows the order of the writes
  Config.AdminPassword = "secret";
  SaveSettings();
  const std::vector<std::string> Expected = {"IPAddr",
                                             "GameProtocol",
                                             "AdminProtocol",
                                             "GamePortList",
                                             "AdminPortList",
                                             "WebPortList",
                                             "RLoginName",
                                             "Priority",
                                             "NameAddr",
                                             "AddrMode",
                                             "LocalMode",
                                             "LoadOnStart",
                                             "RunMinimized",
                                             "AutoRun",
                                             "AsService",
                                             "IconAdminOnly",
                                             "ShowIcon",
                                             "RequireLoginName",
                                             "Port",
                                             "AdminPort",
                                             "LockAdmin",
                                             "AdminPassword",
                                             "LockLocalAdmin",
                                             "NodeMax",
                                             "UpkeepTimeIndex",
                                             "UpkeepTimeAM",
                                             "UpkeepShow",
                                             "IntroMenu",
                                             "DescMenu",
                                             "Monitor",
                                             "MonitorMode",
                                             "MonitorSecs",
                                             "DUNEnabled",
                                             "DUNEntry",
                                             "HandleDUNDisconnect",
                                             "DefIntro",
                                             "DefDesc",
                                             "Timeout",
                                             "TotalConnections",
                                             "TotalSince",
                                             "CycleAliens",
                                             "CycleServer",
                                             "LimitIP",
                                             "Log",
                                             "LogNew",
                                             "ServerRoot",
                                             "Version",
                                             "Beta",
                                             "GDomLocal",
                                             "ADomLocal",
                                             "RunAs",
                                             "WebPort",
                                             "WebCertificate",
                                             "WebKey",
                                             "SSHPort",
                                             "AdminSSHPort",
                                             "SSHGraceTime"};
  // Unlike the load order, IPAddr comes first and the port-list values sit among the settings.
  // AsService, RunAs, WebCertificate and WebKey appear here although loading wrote none of them.
  EXPECT_EQ(ValueNames(Configuration), Expected);
  // Version is written with ProgramVersion's text.
  EXPECT_EQ(Stored(Configuration, "Version"), ProgramVersion());
  EXPECT_EQ(Stored(Configuration, "AdminPassword"), "secret");
}

// Add keeps games ordered by letter, so A comes first although it was added second. ActiveGames
// counts only B, while LettersInUse marks both letters, the inactive one included.
TEST_F(ConfigTest, DeletedGamesAreMarkedAndSkipped) {
  Load();
  Config.Games.Add(Game('B', "Beta"));
  Config.Games.Add(Game('A', "Alpha", false));
  SaveSettings();
  Load();
  ASSERT_EQ(Config.Games.Count(), 2);
  EXPECT_EQ(GameAt(1)->Letter, 'A');
  EXPECT_EQ(Config.ActiveGames, 1);
  EXPECT_TRUE(Config.LettersInUse.test('A') && Config.LettersInUse.test('B'));

  // Saving marks the removed game's subkey Deleted=T rather than deleting it. The next load skips
  // it and frees its letter.
  Config.Games.Delete(1);  // the dialog deletes game A
  SaveSettings();
  EXPECT_EQ(Stored(Product + "\\Games\\A", "Deleted"), "T");
  EXPECT_EQ(Stored(Product + "\\Games\\B", "Deleted"), "F");
  Load();
  ASSERT_EQ(Config.Games.Count(), 1);
  EXPECT_EQ(FindGameByLetter('A'), nullptr);
  EXPECT_FALSE(Config.LettersInUse.test('A'));
}

// The loader reads only subkeys that have a Deleted value and refuses the letter Q.
TEST_F(ConfigTest, GameSubkeysAreReadDefensively) {
  Store(Product + "\\Games\\C", "Title", "No Deleted value");  // not loaded
  Store(Product + "\\Games\\D", "Deleted", "F");               // loaded; gets its two texts
  Store(Product + "\\Games\\Q", "Deleted", "F");               // Q quits the menu: never a game
  Load();
  ASSERT_EQ(Config.Games.Count(), 1);
  EXPECT_EQ(GameAt(1)->Letter, 'D');
  EXPECT_EQ(GameAt(1)->Title, "");
  // D stores no slot, and it loads with -1.
  EXPECT_EQ(GameAt(1)->FirstAlienSlot, -1);
  // Stored returns an empty text, not <missing>, so loading created these values in D's subkey.
  EXPECT_EQ(Stored(Product + "\\Games\\D", "Description"), "");
  EXPECT_EQ(Stored(Product + "\\Games\\D", "AdminPassword"), "");
}

// Task keys ignore case: adding BACKUP after Backup replaces the first task, which leaves two
// tasks and the Name BACKUP.
TEST_F(ConfigTest, TasksAreKeyedByUpperCaseNameAndPrunedOnSave) {
  Load();
  auto First = std::make_unique<TTaskNode>();
  First->Name = "Backup";
  First->Mode = 2;
  First->Message[4] = "five";
  Config.Tasks.Add("Backup", std::move(First));
  auto Same = std::make_unique<TTaskNode>();
  Same->Name = "BACKUP";
  Config.Tasks.Add("BACKUP", std::move(Same));  // one task
  auto Other = std::make_unique<TTaskNode>();
  Other->Name = "Mail";
  Config.Tasks.Add("Mail", std::move(Other));
  ASSERT_EQ(Config.Tasks.Count(), 2);
  SaveSettings();
  Load();
  ASSERT_EQ(Config.Tasks.Count(), 2);
  EXPECT_EQ(Config.Tasks.Find("backup")->Name, "BACKUP");
  // Mail was added with no messages, yet after a save and load it holds a shutdown text in slot 0.
  EXPECT_EQ(Config.Tasks.Find("mail")->Message[0], "Server is shutting down briefly.");

  Config.Tasks.Delete("Mail");
  SaveSettings();
  // A deleted task loses its whole subkey, named by the upper-case key, on the next save, unlike a
  // game, which stays marked.
  EXPECT_EQ(Stored(Product + "\\Tasks\\MAIL", "Name"), "<no key>");
  Load();
  EXPECT_EQ(Config.Tasks.Count(), 1);
}

// Each list is saved as values named 0, 1, 2 and so on under its own subkey. A shorter list
// removes the surplus values instead of leaving stale ones behind.
TEST_F(ConfigTest, AddressListsAreNumberedValuesAndShrink) {
  Load();
  Config.BannedDomains.Entries = {"10.*.*.*", "192.168.1.*", "172.16.0.5"};
  SaveSettings();
  EXPECT_EQ(ValueNames(Product + "\\Domains\\Banned"), (std::vector<std::string>{"0", "1", "2"}));
  Config.BannedDomains.Entries = {"10.*.*.*"};
  SaveSettings();
  EXPECT_EQ(ValueNames(Product + "\\Domains\\Banned"), std::vector<std::string>{"0"});

  // The trusted proxies are a list like the others, under a subkey of their own.
  Config.TrustedProxies.Entries = {"10.0.0.5", "2001:db8::/32"};
  SaveSettings();
  EXPECT_EQ(Stored(Product + "\\Domains\\TrustedProxies", "1"), "2001:db8::/32");

  Store(Product + "\\Domains\\Game", "anything", "127.0.0.*", REG_EXPAND_SZ);  // taken as text whatever its type
  Load();
  // Loading takes each entry whatever its value name, so the value named anything becomes the only
  // Game entry.
  EXPECT_EQ(Config.GameDomains.Entries, std::vector<std::string>{"127.0.0.*"});
  EXPECT_EQ(Config.BannedDomains.Entries, std::vector<std::string>{"10.*.*.*"});
  // Proxy entries, IPv6 prefixes included, come back exactly as saved.
  EXPECT_EQ(Config.TrustedProxies.Entries, (std::vector<std::string>{"10.0.0.5", "2001:db8::/32"}));
}

TEST_F(ConfigTest, AdminKeysAreNumberedValuesBesideTheAddressListsAndKeepLongLines) {
  Load();
  // A key over 700 characters checks that long values are saved and loaded whole.
  const std::string LongKey = "ssh-rsa " + std::string(700, 'A') + " ops@desk";
  Config.AdminKeys = {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPn1 a@b", LongKey};
  SaveSettings();
  EXPECT_EQ(ValueNames(Product + "\\AdminKeys"), (std::vector<std::string>{"0", "1"}));
  // Clearing before Load proves the keys come from the store and not from the old vector.
  Config.AdminKeys.clear();
  Load();
  EXPECT_EQ(Config.AdminKeys, (std::vector<std::string>{"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPn1 a@b", LongKey}));
  // Shrinking to one key removes value 1, as the address lists do.
  Config.AdminKeys = {LongKey};
  SaveSettings();
  EXPECT_EQ(ValueNames(Product + "\\AdminKeys"), std::vector<std::string>{"0"});
}

TEST(DomainList, AnEntryMatchesUpToItsFirstStar) {
  TDomainList List;
  List.Entries = {"192.168.1.*", "10.0.0.7"};
  struct TCase {
    const char* Address;
    bool Matches;
  };
  for (TCase Case : std::vector<TCase>{{"192.168.1.40", true},
                                       {"192.168.10.4", false},
                                       {"10.0.0.7", true},
                                       {"10.0.0.70", true},  // the plain prefix rule, as stored patterns rely on
                                       {"10.0.0", false},
                                       {"", false}})
    EXPECT_EQ(List.Matches(Case.Address), Case.Matches) << Case.Address;
}

// Title search is case-sensitive and returns the first match in letter order. GameAt counts from 1
// and gives nullptr past the end.
TEST_F(ConfigTest, GamesAreFoundByLetterTitleAndPosition) {
  Config.Games.Add(Game('C', "Twin"));
  Config.Games.Add(Game('A', "Twin"));
  Config.Games.Add(Game('B', "Other"));
  EXPECT_EQ(FindGameByTitle("Twin")->Letter, 'A');  // the earlier one in the list
  EXPECT_EQ(FindGameByTitle("twin"), nullptr);
  EXPECT_EQ(FindGameByLetter('B')->Title, "Other");
  EXPECT_EQ(FindGameByLetter('Z'), nullptr);
  EXPECT_EQ(GameAt(3)->Letter, 'C');
  EXPECT_EQ(GameAt(4), nullptr);
}

// All seven files must be present: six are not enough until QVSECT.DAT is added. The files are
// empty, so only their presence counts.
TEST(GameFiles, AllSevenDataFilesMakeAGameWithOrWithoutTrailingSlash) {
  TTempDir Dir;
  const char* Files[] = {"QVUSER.DAT", "QVCFIG.DAT", "QVSHIP.DAT", "QVPLAN.DAT", "QVPORT.DAT", "QVCORP.DAT"};
  for (const char* File : Files) WriteWholeFile(Dir.File(File), "");
  EXPECT_FALSE(GameFilesPresent(Dir.Path()));
  WriteWholeFile(Dir.File("QVSECT.DAT"), "");
  EXPECT_TRUE(GameFilesPresent(Dir.Path()));
  EXPECT_TRUE(GameFilesPresent(Dir.Path() + "/"));
}

// Placing the store under a regular file makes it impossible to create. The hook turns the exit
// into TFatal, which carries the four message lines, blank ones included.
TEST_F(ConfigTest, AStoreThatCannotBeWrittenEndsTheProgramWithItsMessage) {
  TTempDir Dir;
  WriteWholeFile(Dir.File("file"), "");
  SetRegistryPath(Dir.File("file/registry.db"));
  try {
    CreateLists();
    LoadSettings();
    FAIL() << "loading went on without a store";
  } catch (const TFatal& Fatal) {
    EXPECT_EQ(Fatal.Lines, (std::vector<std::string>{"", "Unable to create configuration in system registry...", "",
                                                     "Message will close in 10 seconds."}));
  }
  // Restores the fixture's store for its destructor.
  SetRegistryPath(Registry.Path());
}

// A minor version below 10 gets a leading zero: major 3 with minor 7 gives v3.07.
TEST(ProgramVersionText, IsVMajorDotTwoDigitMinor) {
  EXPECT_EQ(ProgramVersion(), "v" + std::to_string(XARN_VERSION_MAJOR) + "." + (XARN_VERSION_MINOR < 10 ? "0" : "") +
                                  std::to_string(XARN_VERSION_MINOR));
}

// Three parts, a non-number or empty text fall back to 127.0.0.1. An out-of-range part keeps its
// low byte, so 300 becomes 44 (300 minus 256).
TEST(DottedAddress, ParsesOrFallsBackToLoopback) {
  struct TCase {
    const char* Text;
    std::array<uint8_t, 4> Octets;
  };
  for (const TCase& Case : std::vector<TCase>{{"10.1.2.3", {10, 1, 2, 3}},
                                              {"10.1.2.300", {10, 1, 2, 44}},
                                              {"10.1.2", {127, 0, 0, 1}},
                                              {"a.1.2.3", {127, 0, 0, 1}},
                                              {"", {127, 0, 0, 1}}})
    EXPECT_EQ(ParseDottedAddress(Case.Text), Case.Octets) << Case.Text;
}
