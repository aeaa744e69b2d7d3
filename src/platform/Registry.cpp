#include "platform/Registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

const HKEY HKEY_LOCAL_MACHINE{1};

namespace {

constexpr const char* DefaultRegistryPath = "/var/lib/xarn/registry.db";

std::recursive_mutex GLock;
sqlite3* GDatabase = nullptr;
bool GOpenFailed = false;
std::string GPathOverride;
std::string GLastError;
std::string GOpenReason;  // why the store could not be opened, in the system's words
bool GTightened = false;
// The open batch, if any: its depth, whether its BEGIN succeeded, whether a
// write in it failed.
int GBatchDepth = 0;
bool GBatchBegun = false;
bool GBatchFailed = false;

const char* Schema = R"SQL(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  UNIQUE(parent, name));
CREATE TABLE IF NOT EXISTS vals(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, name));
INSERT OR IGNORE INTO keys(id, parent, name) VALUES (1, NULL, '');
)SQL";

std::string CurrentPath() {
  if (!GPathOverride.empty()) return GPathOverride;
  const char* FromEnvironment = std::getenv("XARN_REGISTRY");
  if (FromEnvironment && *FromEnvironment) return FromEnvironment;
  return DefaultRegistryPath;
}

// The store holds the admin password: what it makes is the server's
// account's alone (a directory that exists already is left as it is; it
// may be shared).
void MakeParentDirectories(const std::string& Path) {
  for (size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
    ::mkdir(Path.substr(0, Slash).c_str(), 0700);
}

// Creates the store's file private to the account (the system's journal
// files take the store's own permissions), and takes other accounts' access
// to a store left open to them. True when something had to be tightened.
bool MakeStorePrivate(const std::string& Path) {
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0 && errno == ENOENT) {
    int Created = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Created >= 0) ::close(Created);
  }
  bool Tightened = false;
  for (const char* Suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string File = Path + Suffix;
    if (::stat(File.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && (Info.st_mode & 0007) != 0 &&
        ::chmod(File.c_str(), Info.st_mode & 0770) == 0)
      Tightened = true;
  }
  return Tightened;
}

// Why the store could not be opened or read, for the operator: the system's
// words where a system call failed. A store in use is read through files
// beside it that the reader must be able to write.
std::string FailureReason(sqlite3* Db, int Result) {
  int System = Db ? sqlite3_system_errno(Db) : 0;
  if (System) return std::strerror(System);
  std::string Words = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Result);
  if ((Result & 0xFF) == SQLITE_READONLY) return "it is read-only for this account (" + Words + ")";
  return Words;
}

void CloseDatabase() {
  if (GDatabase) sqlite3_close_v2(GDatabase);
  GDatabase = nullptr;
  GOpenFailed = false;
}

// Opened on first use; a store that cannot be opened stays closed and every
// call reports the failure (a write failure is fatal to the server).
sqlite3* Database() {
  if (GDatabase) return GDatabase;
  if (GOpenFailed) return nullptr;
  std::string Path = CurrentPath();
  MakeParentDirectories(Path);
  if (MakeStorePrivate(Path)) GTightened = true;
  sqlite3* Opened = nullptr;
  int Result = sqlite3_open_v2(Path.c_str(), &Opened,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (Result == SQLITE_OK) {
    sqlite3_busy_timeout(Opened, 10000);
    // WAL lets the programs share the store; it may fail (a store on a file
    // system without shared memory) and the store still works without it.
    sqlite3_exec(Opened, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // Deleting a key takes its sub-keys and values with it only through the
    // foreign keys: without them the store would fill with orphans.
    Result = sqlite3_exec(Opened, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    // A store that has its root key already needs no writing: a program
    // that only reads then never waits for another one's write transaction.
    bool Ready = false;
    sqlite3_stmt* Root = nullptr;
    if (sqlite3_prepare_v2(Opened, "SELECT 1 FROM keys WHERE id = 1", -1, &Root, nullptr) == SQLITE_OK)
      Ready = sqlite3_step(Root) == SQLITE_ROW;
    sqlite3_finalize(Root);
    if (Result == SQLITE_OK && !Ready) Result = sqlite3_exec(Opened, Schema, nullptr, nullptr, nullptr);
  }
  if (Result != SQLITE_OK) {
    GLastError = "cannot open the configuration store " + Path + ": " +
                 (Opened ? sqlite3_errmsg(Opened) : sqlite3_errstr(Result));
    GOpenReason = FailureReason(Opened, Result);
    if (Opened) sqlite3_close_v2(Opened);
    GOpenFailed = true;
    return nullptr;
  }
  GDatabase = Opened;
  return GDatabase;
}

// One prepared statement, finalised on every way out.
class TStatement {
 public:
  TStatement(sqlite3* Db, const char* Sql) {
    if (Db && sqlite3_prepare_v2(Db, Sql, -1, &FStatement, nullptr) != SQLITE_OK) FStatement = nullptr;
  }
  ~TStatement() { sqlite3_finalize(FStatement); }
  explicit operator bool() const { return FStatement != nullptr; }
  TStatement& Bind(int Index, int64_t Value) {
    sqlite3_bind_int64(FStatement, Index, Value);
    return *this;
  }
  TStatement& Bind(int Index, const std::string& Text) {
    sqlite3_bind_text(FStatement, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& BindBlob(int Index, const uint8_t* Data, DWORD Size) {
    static const uint8_t Empty = 0;
    sqlite3_bind_blob(FStatement, Index, Size ? Data : &Empty, static_cast<int>(Size), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return FStatement ? sqlite3_step(FStatement) : SQLITE_ERROR; }
  int64_t Int(int Column) const { return sqlite3_column_int64(FStatement, Column); }
  std::string Text(int Column) const {
    const unsigned char* Value = sqlite3_column_text(FStatement, Column);
    return Value ? std::string(reinterpret_cast<const char*>(Value), sqlite3_column_bytes(FStatement, Column)) : "";
  }
  std::vector<uint8_t> Blob(int Column) const {
    const auto* Value = static_cast<const uint8_t*>(sqlite3_column_blob(FStatement, Column));
    int Size = sqlite3_column_bytes(FStatement, Column);
    return Value ? std::vector<uint8_t>(Value, Value + Size) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* FStatement = nullptr;
};

LONG Failure(sqlite3* Db, LONG Code) {
  GLastError = Db ? sqlite3_errmsg(Db) : GLastError;
  if (GBatchDepth > 0) GBatchFailed = true;  // half a batch must never be committed
  return Code;
}

// BEGIN IMMEDIATE takes the write lock up front, so two processes writing at
// once wait for each other (busy timeout) instead of failing midway. Inside a
// batch a write joins the batch's transaction instead.
class TTransaction {
 public:
  explicit TTransaction(sqlite3* Db) : FDb(Db) {
    if (GBatchDepth > 0) {
      FJoined = true;
      return;
    }
    FActive = Db && sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~TTransaction() {
    if (FActive) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool Active() const { return FJoined ? GBatchBegun && !GBatchFailed : FActive; }
  bool Commit() {
    if (FJoined) return GBatchBegun && !GBatchFailed;
    if (!FActive) return false;
    FActive = false;
    if (sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

 private:
  sqlite3* FDb;
  bool FActive = false;
  bool FJoined = false;
};

std::vector<std::string> SplitPath(const std::string& Path) {
  std::vector<std::string> Parts;
  std::string Part;
  for (char Each : Path) {
    if (Each == '\\') {
      if (!Part.empty()) Parts.push_back(Part);
      Part.clear();
    } else {
      Part += Each;
    }
  }
  if (!Part.empty()) Parts.push_back(Part);
  return Parts;
}

bool KeyExists(sqlite3* Db, int64_t Id) {
  TStatement Query(Db, "SELECT 1 FROM keys WHERE id = ?");
  return Query && Query.Bind(1, Id).Step() == SQLITE_ROW;
}

// 0 when absent, -1 on a database failure.
int64_t FindChild(sqlite3* Db, int64_t Parent, const std::string& Name) {
  TStatement Query(Db, "SELECT id FROM keys WHERE parent = ? AND name = ?");
  if (!Query) return -1;
  int Result = Query.Bind(1, Parent).Bind(2, Name).Step();
  if (Result == SQLITE_ROW) return Query.Int(0);
  return Result == SQLITE_DONE ? 0 : -1;
}

LONG DoRegCreateKeyEx(HKEY Parent, const std::string& SubKey, HKEY* Result, DWORD* Disposition) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) return ERROR_ACCESS_DENIED;
  TTransaction Transaction(Db);
  if (!Transaction.Active()) return Failure(Db, ERROR_CANTWRITE);
  if (!KeyExists(Db, Parent.Id)) return ERROR_KEY_DELETED;
  int64_t Current = Parent.Id;
  bool Created = false;
  for (const std::string& Name : SplitPath(SubKey)) {
    if (Name.size() > 255) return ERROR_INVALID_PARAMETER;
    int64_t Child = FindChild(Db, Current, Name);
    if (Child < 0) return Failure(Db, ERROR_CANTWRITE);
    if (Child == 0) {
      TStatement Insert(Db, "INSERT INTO keys(parent, name) VALUES (?, ?)");
      if (Insert.Bind(1, Current).Bind(2, Name).Step() != SQLITE_DONE) return Failure(Db, ERROR_CANTWRITE);
      Child = sqlite3_last_insert_rowid(Db);
      Created = true;
    }
    Current = Child;
  }
  if (Created && !Transaction.Commit()) return Failure(Db, ERROR_CANTWRITE);
  if (Result) *Result = HKEY{Current};
  if (Disposition) *Disposition = Created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG DoRegDeleteKey(HKEY Parent, const std::string& SubKey) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  HKEY Key;
  LONG Opened = RegOpenKeyEx(Parent, SubKey, &Key);
  if (Opened != ERROR_SUCCESS) return Opened;
  if (Key.Id == HKEY_LOCAL_MACHINE.Id || Key == Parent) return ERROR_ACCESS_DENIED;
  sqlite3* Db = Database();
  TTransaction Transaction(Db);
  if (!Transaction.Active()) return Failure(Db, ERROR_CANTWRITE);
  TStatement Delete(Db, "DELETE FROM keys WHERE id = ?");
  if (Delete.Bind(1, Key.Id).Step() != SQLITE_DONE || !Transaction.Commit()) return Failure(Db, ERROR_CANTWRITE);
  return ERROR_SUCCESS;
}

LONG DoRegSetValueEx(HKEY Key, const std::string& Name, DWORD Type, const uint8_t* Data, DWORD Size) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) return ERROR_ACCESS_DENIED;
  if (Name.size() > 16383) return ERROR_INVALID_PARAMETER;
  TTransaction Transaction(Db);
  if (!Transaction.Active()) return Failure(Db, ERROR_CANTWRITE);
  if (!KeyExists(Db, Key.Id)) return ERROR_KEY_DELETED;
  // An existing value keeps its place in the enumeration order.
  TStatement Upsert(Db,
                    "INSERT INTO vals(key, name, type, data) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
  Upsert.Bind(1, Key.Id).Bind(2, Name).Bind(3, Type).BindBlob(4, Data, Size);
  if (Upsert.Step() != SQLITE_DONE || !Transaction.Commit()) return Failure(Db, ERROR_CANTWRITE);
  return ERROR_SUCCESS;
}

LONG DoRegDeleteValue(HKEY Key, const std::string& Name) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) return ERROR_ACCESS_DENIED;
  TTransaction Transaction(Db);
  if (!Transaction.Active()) return Failure(Db, ERROR_CANTWRITE);
  TStatement Delete(Db, "DELETE FROM vals WHERE key = ? AND name = ?");
  if (Delete.Bind(1, Key.Id).Bind(2, Name).Step() != SQLITE_DONE) return Failure(Db, ERROR_CANTWRITE);
  if (sqlite3_changes(Db) == 0) return KeyExists(Db, Key.Id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (!Transaction.Commit()) return Failure(Db, ERROR_CANTWRITE);
  return ERROR_SUCCESS;
}

// A write that fails inside a batch spoils the batch. A key or value that was
// not there to delete is no failure: callers delete what may be absent.
LONG Written(LONG Result) {
  if (Result != ERROR_SUCCESS && Result != ERROR_FILE_NOT_FOUND && GBatchDepth > 0) GBatchFailed = true;
  return Result;
}

}  // namespace

LONG RegCreateKeyEx(HKEY Parent, const std::string& SubKey, HKEY* Result, DWORD* Disposition) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return Written(DoRegCreateKeyEx(Parent, SubKey, Result, Disposition));
}

LONG RegOpenKeyEx(HKEY Parent, const std::string& SubKey, HKEY* Result) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) return ERROR_FILE_NOT_FOUND;
  if (!KeyExists(Db, Parent.Id)) return ERROR_KEY_DELETED;
  int64_t Current = Parent.Id;
  for (const std::string& Name : SplitPath(SubKey)) {
    Current = FindChild(Db, Current, Name);
    if (Current < 0) return Failure(Db, ERROR_ACCESS_DENIED);
    if (Current == 0) return ERROR_FILE_NOT_FOUND;
  }
  if (Result) *Result = HKEY{Current};
  return ERROR_SUCCESS;
}

LONG RegDeleteKey(HKEY Parent, const std::string& SubKey) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return Written(DoRegDeleteKey(Parent, SubKey));
}

LONG RegQueryValueEx(HKEY Key, const std::string& Name, DWORD* Type, std::vector<uint8_t>* Data, DWORD MaxSize) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) return ERROR_FILE_NOT_FOUND;
  TStatement Query(Db, "SELECT type, data FROM vals WHERE key = ? AND name = ?");
  int Result = Query.Bind(1, Key.Id).Bind(2, Name).Step();
  if (Result == SQLITE_DONE) return KeyExists(Db, Key.Id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (Result != SQLITE_ROW) return Failure(Db, ERROR_ACCESS_DENIED);
  if (Type) *Type = static_cast<DWORD>(Query.Int(0));
  std::vector<uint8_t> Stored = Query.Blob(1);
  if (Stored.size() > MaxSize) return ERROR_MORE_DATA;
  if (Data) *Data = std::move(Stored);
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY Key, const std::string& Name, DWORD Type, const uint8_t* Data, DWORD Size) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return Written(DoRegSetValueEx(Key, Name, Type, Data, Size));
}

LONG RegDeleteValue(HKEY Key, const std::string& Name) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return Written(DoRegDeleteValue(Key, Name));
}

LONG RegEnumKeyEx(HKEY Key, DWORD Index, std::string* Name, DWORD MaxName) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) return ERROR_NO_MORE_ITEMS;
  TStatement Query(Db, "SELECT name FROM keys WHERE parent = ? ORDER BY name COLLATE NOCASE, id LIMIT 1 OFFSET ?");
  int Result = Query.Bind(1, Key.Id).Bind(2, static_cast<int64_t>(Index)).Step();
  if (Result == SQLITE_DONE) return KeyExists(Db, Key.Id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (Result != SQLITE_ROW) return Failure(Db, ERROR_ACCESS_DENIED);
  std::string Found = Query.Text(0);
  if (Found.size() > MaxName) return ERROR_MORE_DATA;
  if (Name) *Name = Found;
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY Key, DWORD Index, std::string* Name, DWORD* Type, std::vector<uint8_t>* Data, DWORD MaxName,
                  DWORD MaxData) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) return ERROR_NO_MORE_ITEMS;
  TStatement Query(Db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
  int Result = Query.Bind(1, Key.Id).Bind(2, static_cast<int64_t>(Index)).Step();
  if (Result == SQLITE_DONE) return KeyExists(Db, Key.Id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (Result != SQLITE_ROW) return Failure(Db, ERROR_ACCESS_DENIED);
  std::string Found = Query.Text(0);
  std::vector<uint8_t> Stored = Query.Blob(2);
  if (Found.size() > MaxName || Stored.size() > MaxData) return ERROR_MORE_DATA;
  if (Name) *Name = Found;
  if (Type) *Type = static_cast<DWORD>(Query.Int(1));
  if (Data) *Data = std::move(Stored);
  return ERROR_SUCCESS;
}

LONG RegSetString(HKEY Key, const std::string& Name, const std::string& Text, DWORD Type) {
  std::vector<uint8_t> Data(Text.begin(), Text.end());
  Data.push_back(0);
  return RegSetValueEx(Key, Name, Type, Data.data(), static_cast<DWORD>(Data.size()));
}

std::string RegDataText(const std::vector<uint8_t>& Data) {
  auto End = std::find(Data.begin(), Data.end(), uint8_t{0});
  return std::string(Data.begin(), End);
}

TRegistryBatch::TRegistryBatch() {
  GLock.lock();
  FOpen = true;
  FOutermost = GBatchDepth++ == 0;
  if (!FOutermost) return;
  GBatchFailed = false;
  sqlite3* Db = Database();
  GBatchBegun = Db && sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (Db && !GBatchBegun) GLastError = sqlite3_errmsg(Db);
}

TRegistryBatch::~TRegistryBatch() {
  if (!FOpen) return;
  if (!FOutermost) GBatchFailed = true;  // the outer batch must not commit half of this one
  if (FOutermost && GBatchBegun && GDatabase) sqlite3_exec(GDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
  if (FOutermost) GBatchBegun = false;
  --GBatchDepth;
  GLock.unlock();
}

LONG TRegistryBatch::Commit() {
  if (!FOpen) return ERROR_INVALID_PARAMETER;
  LONG Result = ERROR_SUCCESS;
  if (FOutermost) {
    if (!GBatchBegun || GBatchFailed || !GDatabase) {
      Result = ERROR_CANTWRITE;
    } else if (sqlite3_exec(GDatabase, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      GBatchBegun = false;
    } else {
      GLastError = sqlite3_errmsg(GDatabase);
      Result = ERROR_CANTWRITE;
    }
  } else if (GBatchFailed) {
    Result = ERROR_CANTWRITE;
  }
  // The batch is over either way; what was not committed is rolled back.
  if (FOutermost && GBatchBegun && GDatabase) sqlite3_exec(GDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
  if (FOutermost) GBatchBegun = false;
  --GBatchDepth;
  FOpen = false;
  GLock.unlock();
  return Result;
}

std::string RegistryPath() {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return CurrentPath();
}

void SetRegistryPath(const std::string& Path) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  CloseDatabase();
  GPathOverride = Path;
}

bool TakeRegistryTightened() {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return std::exchange(GTightened, false);
}

std::string RegistryLastError() {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return GLastError;
}

bool RegistryReadable(std::string& Why) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  sqlite3* Db = Database();
  if (!Db) {
    Why = GOpenReason;
    return false;
  }
  TStatement Root(Db, "SELECT 1 FROM keys WHERE id = 1");
  int Result = Root.Step();
  if (Result == SQLITE_ROW) return true;
  Why = FailureReason(Db, Result);
  return false;
}
