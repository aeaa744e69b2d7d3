#pragma once
// Files and directories the operator's dialogs and tools create, copy,
// rewrite and empty: listings by masks, temporary files, and writes that
// stay inside a directory wherever its links point. File names keep their
// letter case; masks match without regard to it, as on the system the game
// programs come from.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// "*" matches any run of characters, "?" any one; letter case is ignored.
bool MatchesMask(const std::string& Name, const std::string& Mask);

bool DirectoryExists(const std::string& Path);
// The size of a file, -1 when there is no such file.
int64_t FileSize(const std::string& Path);
// The names (not paths) of the files in Directory, not its subdirectories,
// that match Mask, in name order. A link to a file counts as a file.
std::vector<std::string> FindFiles(const std::string& Directory, const std::string& Mask);
// Creates the directory and any missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& Path);
// Copies From over To (replacing a file of that name); false when nothing was
// copied. To is complete or untouched: the copy goes by a temporary file.
bool CopyFileReplacing(const std::string& From, const std::string& To);
// Writes the whole file by a temporary file and a rename, so that a crash
// leaves the old file or the new one, never half of one.
bool WriteFileReplacing(const std::string& Path, const std::string& Bytes);
// Whether two paths name the same directory (after links and "..").
bool SameDirectory(const std::string& A, const std::string& B);
bool DeleteFile(const std::string& Path);
// Replaces an existing target in one step.
bool RenameFile(const std::string& From, const std::string& To);
// Creates a new empty file Directory/Prefix + six characters + ".TMP" that
// did not exist before; its path, or empty when none could be made.
std::string CreateTempFile(const std::string& Directory, const std::string& Prefix);
// The path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& Path);
std::string HomeDirectory();

// Where a path below a root directory leads.
enum TBeneath {
  bnInside,   // done, or (for StaysBeneath) whatever exists of it lies inside the root
  bnOutside,  // it leads out of the root ("..", an absolute name, a link pointing out)
  bnMissing,  // a directory on the way does not exist
  bnFailed    // anything else (no right to write, no space...)
};

// A file open for reading or writing. Closed with the object.
class TFileStream {
 public:
  TFileStream() = default;
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  bool OpenRead(const std::string& Path);
  // Creates the file or empties an existing one.
  bool Create(const std::string& Path);
  // Root/Relative created (or emptied) for writing, every component of
  // Relative resolved inside Root, links included. Relative uses "/".
  TBeneath CreateBeneath(const std::string& Root, const std::string& Relative);
  bool IsOpen() const { return FHandle >= 0; }
  // Bytes read: fewer than Count only at the end of the file; -1 on failure.
  int64_t Read(void* Buffer, int64_t Count);
  // All of it, or false.
  bool Write(const void* Buffer, int64_t Count);
  int64_t Size() const;
  // False when closing showed that a write did not reach the file.
  bool Close();

 private:
  int FHandle = -1;
};

// Root/Relative created as a directory, its parent resolved inside Root; an
// existing directory is no error.
TBeneath CreateDirectoryBeneath(const std::string& Root, const std::string& Relative);
// Whether the part of Root/Relative that exists resolves inside Root.
TBeneath StaysBeneath(const std::string& Root, const std::string& Relative);

// Deletes every file below Directory at any depth, except those Keep spares
// (it is given each file's path). Directories stay. Links are never followed:
// a link is deleted as a file, a link to a directory is left alone. False
// when something could not be read or deleted.
bool EmptyDirectoryTree(const std::string& Directory, const std::function<bool(const std::string& Path)>& Keep);
