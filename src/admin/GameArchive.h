#pragma once
// Saving a whole game into one compressed archive (".QVA") and restoring it
// into a game directory. The archive dialog and the xarnarc tool both work
// through this object: prepare (list the files, or unpack the archive and
// list its entries), let the operator pick the global files, then run.
//
// An archive may come from anywhere. Before anything is written, every entry
// is checked: a label an export could not have written, a corrupt container
// or stream, or more data than TCompress::MaxOutput ends the import with
// nothing changed. Files are only written inside the game directory or the
// server's root, links included; emptying the game directory never follows a
// link and refuses directories whose emptying would take more than one game.

#include <functional>
#include <string>
#include <vector>

#include "admin/Compress.h"

enum TArchiveMode { amExport, amImport };

struct TArchiveItem {
  std::string Label;     // as it stands in the archive, upper case
  std::string Path;      // export: the file it is read from
  int64_t Size = 0;      // import: the entry's data size
  bool Checked = false;  // a global item the operator chose
};

// Whether emptying Directory would take "/" or one of Others (all real
// paths) with it: Directory is one of them or lies above one.
bool EmptyingTakesMore(const std::string& Directory, const std::vector<std::string>& Others);

// Whether a server of any account serves on this machine: its games' files
// are in use. Who: that server, in words for a message.
bool GamesServedOnMachine(std::string* Who = nullptr);

class TGameArchive {
 public:
  TGameArchive(TArchiveMode Mode, std::string GameDirectory, std::string ArchiveFile, std::string ServerRoot);
  ~TGameArchive();  // the temporary file goes with the object
  TGameArchive(const TGameArchive&) = delete;
  TGameArchive& operator=(const TGameArchive&) = delete;

  static const char* const SaveErrorText;
  static const char* const SaveErrorCaption;
  static const char* const RestoreErrorText;
  static const char* const RestoreErrorCaption;
  static const char* const ExportOnLineText;
  static const char* const ExportOnLineCaption;
  static const char* const ImportOnLineText;
  static const char* const ImportOnLineCaption;

  // Once, when the dialog opens: creates the temporary file in the archive's
  // directory and fills the lists. False: show ErrorText; an import that
  // failed here cannot run.
  bool Prepare(TProgressSink* Progress = nullptr);
  // The export or import. False: show ErrorText; what was written stays.
  bool Run(TProgressSink* Progress = nullptr);
  // Removes the temporary file (after the work, or on Cancel).
  void Discard();

  TArchiveMode Mode() const { return FMode; }
  const std::string& GameDirectory() const { return FGameDirectory; }
  const std::string& ArchiveFile() const { return FArchiveFile; }
  const std::string& TempFile() const { return FTempFile; }
  const char* ErrorText() const;
  const char* ErrorCaption() const;
  // What failed, in words, for the command line and the log.
  const std::string& FailureDetail() const { return FDetail; }

  // The files of the game, always taken, and the server's global files, taken when checked.
  std::vector<TArchiveItem> Local;
  std::vector<TArchiveItem> Global;
  // Directories an import must not empty along with the game's (other
  // games' directories); the server's root, the home directory and the
  // folders of the programs (GAME, TOOLS, this program's and a running
  // server's) always count.
  std::vector<std::string> Protected;
  // Asked again when the work starts: a server may have come on line since
  // the files were listed. True refuses the work with the on-line message.
  std::function<bool()> InUse;
  TCompress Compressor;

 private:
  bool Fail(const std::string& Detail);
  bool PrepareExport();
  bool PrepareImport(TProgressSink* Progress);
  bool RunExport(TProgressSink* Progress);
  bool RunImport(TProgressSink* Progress);

  TArchiveMode FMode;
  std::string FGameDirectory;
  std::string FArchiveFile;
  std::string FServerRoot;
  std::string FTempFile;
  bool FPrepared = false;
  bool FRefusedOnLine = false;
  std::string FDetail;
};
