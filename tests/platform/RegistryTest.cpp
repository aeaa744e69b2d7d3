/*
 * Tests the registry over its store file. It covers case-insensitive key and value names,
 * size-limited queries, stable enumeration order, deletion of whole key trees, writers in several
 * forked processes, file permissions, and batches. TTempRegistry points the registry at a
 * temporary store for a test. A few tests call SetRegistryPath themselves and clear it with an
 * empty path afterwards. Batches are checked from outside by running the xarnreg program with
 * XARN_REGISTRY set, so it sees only what the store has committed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace {

// Any error, not only a missing value, gives "<missing>". The 1000 is the size limit in bytes
// passed on to RegQueryValueEx.
std::string QueryText(HKEY Key, const std::string& Name) {
  std::vector<uint8_t> Data;
  DWORD Type = 0;
  if (RegQueryValueEx(Key, Name, &Type, &Data, 1000) != ERROR_SUCCESS) return "<missing>";
  return RegDataText(Data);
}

// The permission bits of a file, or -1 when it is missing.
int Mode(const std::string& Path) {
  struct stat Info;
  // 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the file type.
  return ::stat(Path.c_str(), &Info) == 0 ? static_cast<int>(Info.st_mode & 07777) : -1;
}

}  // namespace

TEST(Registry, CreateReportsWhetherTheKeyExistedAndNamesIgnoreCase) {
  TTempRegistry Store;
  HKEY First, Second, Opened;
  DWORD Disposition = 0;
  // The two paths differ only in case, so the second create must open the first key and return the
  // same handle.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quenmark\\Vantrel Game Server", &First, &Disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(Disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\quenmark\\VANTREL GAME SERVER", &Second, &Disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(Disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(First, Second);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\QUENMARK", &Opened), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Other", &Opened), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(RegSetString(First, "NodeMax", "16"), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(First, "NODEMAX"), "16");
  // The write under "nodemax" replaces the value but keeps its first spelling. Enumeration then
  // shows one value, named NodeMax.
  ASSERT_EQ(RegSetString(First, "nodemax", "20"), ERROR_SUCCESS);  // the same value again
  std::string Name;
  EXPECT_EQ(RegEnumValue(First, 0, &Name, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Name, "NodeMax");
  EXPECT_EQ(RegEnumValue(First, 1, &Name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(QueryText(First, "NodeMax"), "20");
}

TEST(Registry, QueryHonoursTheCallersSizeLimitAndReportsTheType) {
  TTempRegistry Store;
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Test", &Key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Key, "Flag", "True"), ERROR_SUCCESS);  // 5 bytes with the zero
  uint8_t Number[4] = {16, 0, 0, 0};
  ASSERT_EQ(RegSetValueEx(Key, "Count", REG_DWORD, Number, 4), ERROR_SUCCESS);

  std::vector<uint8_t> Data = {9};
  DWORD Type = 0;
  // A limit of 4 is below the 5 bytes stored, so the call gives ERROR_MORE_DATA and leaves Data
  // untouched. A limit of 5 succeeds, so the limit counts the terminating zero.
  EXPECT_EQ(RegQueryValueEx(Key, "Flag", &Type, &Data, 4), ERROR_MORE_DATA);
  EXPECT_EQ(Data, std::vector<uint8_t>{9});  // untouched
  EXPECT_EQ(RegQueryValueEx(Key, "Flag", &Type, &Data, 5), ERROR_SUCCESS);
  EXPECT_EQ(Type, REG_SZ);
  EXPECT_EQ(Data.size(), 5u);
  EXPECT_EQ(RegQueryValueEx(Key, "Count", &Type, &Data, 100), ERROR_SUCCESS);
  EXPECT_EQ(Type, REG_DWORD);
  EXPECT_EQ(Data, std::vector<uint8_t>(Number, Number + 4));
  EXPECT_EQ(RegQueryValueEx(Key, "Absent", &Type, &Data, 100), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EnumerationIsStable) {
  TTempRegistry Store;
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Games", &Key), ERROR_SUCCESS);
  // Subkeys created as C, a, B enumerate sorted regardless of case, as a, B, C. Values keep their
  // creation order, and rewriting "2" does not move it.
  for (const char* Letter : {"C", "a", "B"}) ASSERT_EQ(RegCreateKeyEx(Key, Letter, nullptr), ERROR_SUCCESS);
  for (const char* Value : {"2", "0", "1"}) ASSERT_EQ(RegSetString(Key, Value, Value), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Key, "2", "rewritten"), ERROR_SUCCESS);  // keeps its place

  std::vector<std::string> Keys, Values;
  std::string Name;
  for (DWORD Index = 0; RegEnumKeyEx(Key, Index, &Name) == ERROR_SUCCESS; ++Index) Keys.push_back(Name);
  for (DWORD Index = 0; RegEnumValue(Key, Index, &Name, nullptr, nullptr) == ERROR_SUCCESS; ++Index)
    Values.push_back(Name);
  EXPECT_EQ(Keys, (std::vector<std::string>{"a", "B", "C"}));
  EXPECT_EQ(Values, (std::vector<std::string>{"2", "0", "1"}));
  // With 0 as the fourth argument, the call returns ERROR_MORE_DATA instead of the name.
  EXPECT_EQ(RegEnumKeyEx(Key, 0, &Name, 0), ERROR_MORE_DATA);
}

TEST(Registry, DeletingAKeyTakesItsSubkeysAndValuesAndInvalidatesHandles) {
  TTempRegistry Store;
  HKEY Domains, Game;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Domains\\Game", &Game), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Game, "0", "10.*.*.*"), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Domains", &Domains), ERROR_SUCCESS);

  // Deleting Domains takes Game with it. The path no longer opens, writes through the Game handle
  // give ERROR_KEY_DELETED, and a second delete finds nothing.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Domains"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Domains\\Game", nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetString(Game, "1", "x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Domains"), ERROR_FILE_NOT_FOUND);

  // A key made again under the same name is a new key; the old handle stays dead.
  HKEY Again;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Domains\\Game", &Again), ERROR_SUCCESS);
  EXPECT_NE(Again, Game);
  EXPECT_EQ(QueryText(Again, "0"), "<missing>");

  ASSERT_EQ(RegSetString(Again, "0", "x"), ERROR_SUCCESS);
  // A second delete of the same value reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteValue(Again, "0"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(Again, "0"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  TTempRegistry Store;
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Shared", &Key), ERROR_SUCCESS);
  // 3 writers times 60 values must yield 180 distinct value names and 3 subkeys.
  constexpr int Writers = 3, Each = 60;
  std::vector<pid_t> Children;
  for (int Writer = 0; Writer < Writers; ++Writer) {
    pid_t Child = ::fork();
    if (Child == 0) {
      SetRegistryPath(Store.Path());  // a connection of the child's own
      HKEY Mine;
      // Each child also creates a subkey of its own, so the parent expects exactly one subkey per
      // writer.
      bool Ok = RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Shared\\W" + std::to_string(Writer), &Mine) == ERROR_SUCCESS;
      // All children write into Key, the handle opened before the fork. Ok stops at the first
      // failed write, and the exit status carries the result to the parent.
      for (int Index = 0; Ok && Index < Each; ++Index)
        Ok = RegSetString(Key, std::to_string(Writer) + "-" + std::to_string(Index), "v") == ERROR_SUCCESS;
      ::_exit(Ok ? 0 : 1);
    }
    Children.push_back(Child);
  }
  for (pid_t Child : Children) {
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
  SetRegistryPath(Store.Path());
  std::set<std::string> Names;
  std::string Name;
  // A set gathers the names, so the count checks that 180 distinct names arrived.
  for (DWORD Index = 0; RegEnumValue(Key, Index, &Name, nullptr, nullptr) == ERROR_SUCCESS; ++Index) Names.insert(Name);
  EXPECT_EQ(Names.size(), static_cast<size_t>(Writers * Each));
  DWORD Subkeys = 0;
  while (RegEnumKeyEx(Key, Subkeys, &Name) == ERROR_SUCCESS) ++Subkeys;
  EXPECT_EQ(Subkeys, static_cast<DWORD>(Writers));
}

TEST(Registry, AStoreThatCannotBeCreatedFailsEveryCallWithoutCrashing) {
  TTempDir Dir;
  WriteWholeFile(Dir.File("not-a-directory"), "x");
  // The store's parent path is a regular file, so the store cannot be created there.
  SetRegistryPath(Dir.File("not-a-directory/registry.db"));
  HKEY Key;
  EXPECT_NE(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software", &Key), ERROR_SUCCESS);
  EXPECT_NE(RegSetString(HKEY_LOCAL_MACHINE, "x", "y"), ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", &Key), ERROR_SUCCESS);
  EXPECT_FALSE(RegistryLastError().empty());
  // Clearing the path keeps the broken store from carrying over into later tests.
  SetRegistryPath("");
}

TEST(Registry, TheStoreIsPrivateToItsAccountAndAStoreLeftOpenIsTightened) {
  // It holds the admin password.
  TTempDir Dir;
  const std::string Path = Dir.Path() + "/new/registry.db";
  SetRegistryPath(Path);
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Test", &Key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Key, "AdminPassword", "secret"), ERROR_SUCCESS);
  // The directory made for the store must be 0700, and the store and its journal files 0600.
  EXPECT_EQ(Mode(Dir.Path() + "/new"), 0700);
  for (const char* Suffix : {"", "-wal", "-shm"}) EXPECT_EQ(Mode(Path + Suffix), 0600) << Suffix;
  // Nothing needed tightening, so there is nothing to report yet.
  EXPECT_FALSE(TakeRegistryTightened());

  // Left readable by others (by an older program, a careless copy): the next
  // opening takes their access away, keeps the group's, and says so once.
  // The journal files the store makes anew take the store's own permissions.
  SetRegistryPath("");
  // 0664 gives others read access. The reopening must cut it to 0660, keeping the group bits.
  ASSERT_EQ(::chmod(Path.c_str(), 0664), 0);
  SetRegistryPath(Path);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Test", &Key), ERROR_SUCCESS);
  for (const char* Suffix : {"", "-wal", "-shm"}) EXPECT_EQ(Mode(Path + Suffix), 0660) << Suffix;
  // The report comes once, and then clears.
  EXPECT_TRUE(TakeRegistryTightened());
  EXPECT_FALSE(TakeRegistryTightened());
  EXPECT_EQ(QueryText(Key, "AdminPassword"), "secret");
  SetRegistryPath("");
}

namespace {

// What another program (the operator's store editor) reads now.
std::string ReadFromAnotherProcess(const std::string& Path, const std::string& KeyPath, const std::string& Name) {
  TProgramResult Read =
      RunProgram(std::string(XARN_BINARY_DIR) + "/bin/xarnreg", {"get", KeyPath, Name}, {{"XARN_REGISTRY", Path}});
  // xarnreg exits 1 for a missing value. Any other nonzero code is a failure reported with its
  // error output. On success, the first line of output is the value.
  if (Read.ExitCode == 1) return "<missing>";
  if (Read.ExitCode != 0) return "<failed: " + Read.Errors + ">";
  return Read.Output.substr(0, Read.Output.find('\n'));
}

}  // namespace

TEST(RegistryBatch, OtherProgramsSeeTheWritesOnlyWhenTheBatchCommits) {
  TTempRegistry Store;
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Product\\Configuration", &Key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Key, "Port", "23"), ERROR_SUCCESS);
  {
    // While the batch is open, its writes are visible in this process but not to xarnreg.
    TRegistryBatch Batch;
    ASSERT_EQ(RegSetString(Key, "Port", "2323"), ERROR_SUCCESS);
    HKEY Games;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Product\\Games\\A", &Games), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(Games, "Title", "Vantrel"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(Key, "Port"), "2323");  // the batch reads its own writes
    EXPECT_EQ(ReadFromAnotherProcess(Store.Path(), "Product\\Configuration", "Port"), "23");
    EXPECT_EQ(ReadFromAnotherProcess(Store.Path(), "Product\\Games\\A", "Title"), "<missing>");
    // Only after the commit does the other process see both the new port and the new key.
    EXPECT_EQ(Batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(ReadFromAnotherProcess(Store.Path(), "Product\\Configuration", "Port"), "2323");
  EXPECT_EQ(ReadFromAnotherProcess(Store.Path(), "Product\\Games\\A", "Title"), "Vantrel");
}

TEST(RegistryBatch, ABatchThatDoesNotCommitLeavesTheStoreAsItWas) {
  TTempRegistry Store;
  HKEY Key, Domains;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Product\\Configuration", &Key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Key, "Port", "23"), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Product\\Domains\\Banned", &Domains), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Domains, "0", "10.1.*.*"), ERROR_SUCCESS);

  struct TCase {
    const char* Name;
    bool Nested;  // an inner batch commits, the outer one does not
    bool FailAWrite;
  };
  // Three ways a batch can end without committing: dropped at scope end, dropped after a committed
  // inner batch, or committed after one of its writes failed.
  for (const TCase& Case :
       {TCase{"abandoned", false, false}, TCase{"nested", true, false}, TCase{"failed write", false, true}}) {
    SCOPED_TRACE(Case.Name);
    LONG Committed = ERROR_SUCCESS;
    {
      TRegistryBatch Outer;
      ASSERT_EQ(RegSetString(Key, "Port", "7000"), ERROR_SUCCESS);
      HKEY Product;
      ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Product", &Product), ERROR_SUCCESS);
      ASSERT_EQ(RegDeleteKey(Product, "Domains"), ERROR_SUCCESS);  // as an address list is rewritten
      // The inner batch's commit must be undone along with the outer batch, so NodeMax is missing
      // afterwards.
      if (Case.Nested) {
        TRegistryBatch Inner;
        ASSERT_EQ(RegSetString(Key, "NodeMax", "40"), ERROR_SUCCESS);
        EXPECT_EQ(Inner.Commit(), ERROR_SUCCESS);
      }
      if (Case.FailAWrite) {
        EXPECT_EQ(RegSetString(Domains, "1", "x"), ERROR_KEY_DELETED);  // its key went with Domains
        // After a failed write, the outer commit must itself fail.
        Committed = Outer.Commit();
      }
    }
    EXPECT_NE(Case.FailAWrite ? Committed : ERROR_CANTWRITE, ERROR_SUCCESS);
    // Every case must leave Port at 23, NodeMax absent, and the deleted Banned key back with its
    // value.
    EXPECT_EQ(QueryText(Key, "Port"), "23");
    EXPECT_EQ(QueryText(Key, "NodeMax"), "<missing>");
    HKEY Banned;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Product\\Domains\\Banned", &Banned), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(Banned, "0"), "10.1.*.*");
  }
  // And the store is usable afterwards, one write at a time as before.
  ASSERT_EQ(RegSetString(Key, "Port", "2002"), ERROR_SUCCESS);
  // A write outside any batch is seen by the other process at once.
  EXPECT_EQ(ReadFromAnotherProcess(Store.Path(), "Product\\Configuration", "Port"), "2002");
}
