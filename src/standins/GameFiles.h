#pragma once
// Files of a game directory: where they are, how they are read, replaced
// without ever being half-written, locked against other nodes, and logged to.

#include <string>
#include <vector>

// The seven data files whose presence makes a game.
extern const std::vector<std::string> GameDataFiles;
constexpr const char* ConfigFile = "QVCFIG.DAT";
constexpr const char* UserFile = "QVUSER.DAT";
constexpr const char* ShipFile = "QVSHIP.DAT";
constexpr const char* PlanetFile = "QVPLAN.DAT";
constexpr const char* PortFile = "QVPORT.DAT";
constexpr const char* CorpFile = "QVCORP.DAT";
constexpr const char* SectorFile = "QVSECT.DAT";
constexpr const char* StatsFile = "GameStat.Lst";
constexpr const char* RaceListFile = "SOLVAR/XNONS.LST";
constexpr const char* RaceMasterFile = "SOLVAR/XNON.DAT";
constexpr const char* GameLogFile = "QVGAME.LOG";
constexpr const char* ErrorLogFile = "QVERR.LOG";

std::string GamePath(const std::string& Directory, const std::string& Name);
// The names of the seven data files missing from the directory.
std::vector<std::string> MissingGameFiles(const std::string& Directory);
bool IsFile(const std::string& Path);
bool IsDirectory(const std::string& Path);
// Creates the directory and every missing parent.
bool MakeGameDirectory(const std::string& Path);

bool ReadGameFile(const std::string& Path, std::string& Text);
// Writes a temporary file beside the target and renames it over the target,
// so a reader sees the old or the new file, never a part of one.
bool ReplaceGameFile(const std::string& Path, const std::string& Bytes);

// Removes the temporaries that a writer killed between writing and renaming
// left behind (only those whose process is gone); the names removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& Directory);

// Exclusive (or shared) lock of a whole game directory, held for the life of
// the object. Every read-modify-write of the game's files runs under it, so
// players on several nodes and the upkeep program never lose each other's changes.
class TGameLock {
 public:
  explicit TGameLock(const std::string& Directory, bool Exclusive = true);
  ~TGameLock();
  TGameLock(const TGameLock&) = delete;
  TGameLock& operator=(const TGameLock&) = delete;
  bool Held() const { return FHandle >= 0; }

 private:
  int FHandle = -1;
};

// "mm/dd/yyyy hh:nn:ss AM" in local time.
std::string GameLogTime();
enum TGameLogKind { glGame, glError };
// Appends a time-stamped line to "QVGAME.LOG" or "QVERR.LOG"; a missing log is
// started with its initial line, as the server's log viewer would.
void AppendGameLog(const std::string& Directory, TGameLogKind Kind, const std::string& Text);
// Starts the log with its initial line when it does not exist yet.
void EnsureGameLog(const std::string& Directory, TGameLogKind Kind);
