/*
 * Builds and restores game archives. Prepare either lists the files to export, walking
 * ArchiveFolders below the game directory or server root, or decompresses an import into a
 * temporary file and lists its container entries; either way it fills Local and Global. Run then
 * acts on those lists. An export writes the container and compresses it into place. An import
 * empties the game directory and writes each chosen entry back. Run refuses while FPrepared is
 * false, and both steps share FTempFile, which Discard and the destructor delete. Every failure
 * stores its words in FDetail through Fail and returns false.
 */
#include "admin/GameArchive.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

#include "admin/ArchiveContainer.h"
#include "core/ProgramEntry.h"
#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "platform/SystemInfo.h"

const char* const TGameArchive::SaveErrorText =
    "Unable to save files.  Shutdown any Vantrel sessions\r(including Solvar alien servers) and try again";
const char* const TGameArchive::SaveErrorCaption = "Save Error";
const char* const TGameArchive::RestoreErrorText =
    "Unable to restore files.  Shutdown any Vantrel sessions\r(including Solvar alien servers) and try again";
const char* const TGameArchive::RestoreErrorCaption = "Restore Error";
const char* const TGameArchive::ExportOnLineText = "Can't export while server is online.  Some files may be in use.";
const char* const TGameArchive::ExportOnLineCaption = "Export Game";
const char* const TGameArchive::ImportOnLineText = "Can't import while server is online.  Some files may be in use.";
const char* const TGameArchive::ImportOnLineCaption = "Import Game";

namespace {

// Size of the stack buffer RunExport copies each file through; a 10000-byte file goes across as
// 4096, 4096 and 1808 bytes.
constexpr int64_t CopyBlock = 4096;

// File names the game family spells in mixed case; a restored file that does
// not exist yet gets this spelling rather than the label's upper case.
const char* const MixedCaseNames[] = {"GameStat.Lst"};

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values, which
// the C library does not accept.
std::string Upper(std::string Text) {
  for (char& C : Text) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Text;
}

// A slash is added only when Directory lacks one: ("a", "b") and ("a/", "b") both give "a/b", and
// ("", "b") gives "b".
std::string Join(const std::string& Directory, const std::string& Name) {
  return Directory.empty() || Directory.back() == '/' ? Directory + Name : Directory + "/" + Name;
}

// Everything after the last slash: "x/y/Z.DAT" gives "Z.DAT", a path with no slash comes back
// whole, and a trailing slash gives "".
std::string NameOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// "x/y" gives "x", "/y" gives "/", and a bare "y" gives ".", so an archive named without a
// directory puts its temporary files in the current directory.
std::string DirectoryOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Dir/Name as it is spelled on disk (letter case aside).
std::string Resolve(const std::string& Directory, const std::string& Name) {
  return ResolveFileNoCase(Directory, Name);
}

// Progress sink that drops everything; Prepare and Run use it when the caller passes none, so the
// rest of the code can call Progress without checking for null.
class TNoProgress : public TProgressSink {
 public:
  void SetMax(int64_t) override {}
  void SetPosition(int64_t) override {}
  void SetStatus(const std::string&) override {}
};

// Adapts an open TFileStream to the TByteSource the container reader pulls from; it holds only a
// reference, so the stream must outlive it.
class TFileSource : public TByteSource {
 public:
  explicit TFileSource(TFileStream& File) : FFile(File) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FFile.Read(Buffer, Count); }

 private:
  TFileStream& FFile;
};

// Where an entry is restored: a path below one of the two roots.
struct TTarget {
  std::string Root;
  std::string Relative;  // with "/", spelled as the files on disk are
};

// Walks the label's parts from the chosen root, resolving each against the disk ignoring case, so
// existing directories and files keep their spelling on disk. Only a last part that does not exist
// yet keeps the label's spelling, or a MixedCaseNames spelling when it matches ignoring case. For
// example, a part GAMESTAT.LST with no such file becomes "GameStat.Lst".
TTarget TargetOf(const TArchiveLabel& Label, const std::string& GameDirectory, const std::string& ServerRoot) {
  TTarget Target{Label.Root == lrGameDir ? GameDirectory : ServerRoot, ""};
  std::string At = Target.Root;
  for (size_t Index = 0; Index < Label.Parts.size(); ++Index) {
    const std::string& Part = Label.Parts[Index];
    std::string Found = Resolve(At, Part);
    std::string Name = NameOf(Found);
    bool Last = Index + 1 == Label.Parts.size();
    if (Last && !FileExists(Found)) {
      Name = Part;
      for (const char* Spelling : MixedCaseNames)
        if (Upper(Spelling) == Upper(Part)) Name = Spelling;
    }
    // The slash goes only between parts, so Relative never starts with "/".
    Target.Relative += (Target.Relative.empty() ? "" : "/") + Name;
    At = Join(At, Name);
  }
  return Target;
}

}  // namespace

bool GamesServedOnMachine(std::string* Who) {
  // Whatever account the server runs as: root's cron job must see a server an
  // operator's account runs, and the other way round.
  TInstanceLock::TAnyHolder Serving = TInstanceLock(ServerServingName).AnyHolder();
  // A holder Pid of 0 means no server holds the serving lock.
  if (Serving.Pid == 0) return false;
  if (Who)
    *Who = "the XARN server (process " + std::to_string(Serving.Pid) + " of account " + AccountName(Serving.Uid) + ")";
  return true;
}

bool EmptyingTakesMore(const std::string& Directory, const std::vector<std::string>& Others) {
  // An empty directory or "/" always counts as taking more, whatever Others holds.
  if (Directory.empty() || Directory == "/") return true;
  for (const std::string& Other : Others) {
    if (Other.empty()) continue;
    // Other counts when it equals Directory or lies below it at a slash. For "/g/a", the path
    // "/g/a/b" counts but "/g/ab" does not. Empty entries are skipped.
    if (Other == Directory || (Other.size() > Directory.size() && Other.compare(0, Directory.size(), Directory) == 0 &&
                               Other[Directory.size()] == '/'))
      return true;
  }
  return false;
}

TGameArchive::TGameArchive(TArchiveMode Mode, std::string GameDirectory, std::string ArchiveFile,
                           std::string ServerRoot)
    : FMode(Mode),
      FGameDirectory(std::move(GameDirectory)),
      FArchiveFile(std::move(ArchiveFile)),
      FServerRoot(std::move(ServerRoot)) {
  while (FGameDirectory.size() > 1 && FGameDirectory.back() == '/') FGameDirectory.pop_back();
}

TGameArchive::~TGameArchive() { Discard(); }

const char* TGameArchive::ErrorText() const {
  // FRefusedOnLine is set only by Run when InUse answered true; otherwise the save or restore
  // message is chosen by mode.
  if (FRefusedOnLine) return FMode == amExport ? ExportOnLineText : ImportOnLineText;
  return FMode == amExport ? SaveErrorText : RestoreErrorText;
}

const char* TGameArchive::ErrorCaption() const {
  if (FRefusedOnLine) return FMode == amExport ? ExportOnLineCaption : ImportOnLineCaption;
  return FMode == amExport ? SaveErrorCaption : RestoreErrorCaption;
}

// Records the words and returns false, so callers can end with return Fail(...).
bool TGameArchive::Fail(const std::string& Detail) {
  FDetail = Detail;
  return false;
}

void TGameArchive::Discard() {
  // Calling this again finds FTempFile empty and only clears FPrepared once more.
  if (!FTempFile.empty()) DeleteFile(FTempFile);
  FTempFile.clear();
  // With FPrepared false, Run refuses until Prepare succeeds again.
  FPrepared = false;
}

bool TGameArchive::Prepare(TProgressSink* Progress) {
  TNoProgress Quiet;
  if (!Progress) Progress = &Quiet;
  FDetail.clear();
  FRefusedOnLine = false;
  Local.clear();
  Global.clear();
  // Any earlier temporary file is deleted before a fresh one is made beside the archive, so
  // repeated Prepare calls leave only one.
  Discard();
  FTempFile = CreateTempFile(DirectoryOf(FArchiveFile), "QVD");
  if (FTempFile.empty()) return Fail("cannot create a temporary file in " + DirectoryOf(FArchiveFile));
  bool Ok = FMode == amExport ? PrepareExport() : PrepareImport(Progress);
  // Progress is reset whether preparing succeeded or not, leaving the bar empty for Run.
  Progress->SetMax(0);
  Progress->SetPosition(0);
  Progress->SetStatus("");
  // A failed Prepare keeps Run from starting, and Run then repeats this failure's detail.
  FPrepared = Ok;
  return Ok;
}

bool TGameArchive::PrepareExport() {
  for (const TArchiveFolder& Folder : ArchiveFolders()) {
    // The folder's parts are resolved below its root on disk, while the label prefix joins the
    // same parts with backslashes after the root's placeholder; labels are stored upper case.
    std::string Directory = Folder.Root == lrGameDir ? FGameDirectory : FServerRoot;
    std::string Prefix = Folder.Root == lrGameDir ? GameDirPlaceholder : ServerRootPlaceholder;
    for (const std::string& Part : Folder.Folder) {
      Directory = Resolve(Directory, Part);
      Prefix += "\\" + Part;
    }
    auto Add = [&](const std::string& Name) {
      TArchiveItem Item{Upper(Prefix + "\\" + Name), Join(Directory, Name), 0, false};
      // A label longer than MaxLabelLength would not fit the archive; the lambda's false ends the
      // whole walk.
      if (Item.Label.size() > MaxLabelLength) return Fail("the name " + Item.Path + " is too long for an archive");
      (Folder.Local ? Local : Global).push_back(Item);
      return true;
    };
    // This folder is listed by its first mask only, as a single name, and any other masks it has
    // are not searched.
    if (Prefix + "\\" + Folder.Masks.front() == GlobalDataLabel) {
      // Listed whether it exists or not; an export of it then fails.
      if (!Add(NameOf(Resolve(Directory, Folder.Masks.front())))) return false;
      continue;
    }
    // Seen keeps a file that matches several masks from being listed twice.
    std::set<std::string> Seen;
    for (const std::string& Mask : Folder.Masks)
      for (const std::string& Name : FindFiles(Directory, Mask))
        if (Seen.insert(Name).second && !Add(Name)) return false;
  }
  // A mistyped or vanished directory would give an archive that restores an empty game.
  if (Local.empty()) return Fail("none of a game's files is in " + FGameDirectory);
  return true;
}

bool TGameArchive::PrepareImport(TProgressSink* Progress) {
  Progress->SetStatus("Decompressing file...");
  // The whole archive is unpacked into FTempFile first, and Run reads the entries back from there.
  if (!Compressor.Decompress(FArchiveFile, FTempFile, Progress)) return Fail(Compressor.LastError());
  TFileStream Container;
  if (!Container.OpenRead(FTempFile)) return Fail("cannot read " + FTempFile);
  TFileSource Source(Container);
  TContainerReader Reader(Source, Container.Size());
  Progress->SetMax(Container.Size());
  Progress->SetPosition(0);
  for (;;) {
    TContainerEntry Entry;
    TContainerReader::TStep Step = Reader.Next(Entry);
    if (Step == TContainerReader::csEnd) break;
    if (Step == TContainerReader::csCorrupt)
      return Fail("the archive's contents are damaged at byte " + std::to_string(Reader.Position()));
    TArchiveLabel Parsed;
    // Every label must parse before Run is allowed, so an archive holding a label an export could
    // not write never reaches the emptying step.
    if (!ParseArchiveLabel(Entry.Label, Parsed))
      return Fail("the archive holds a file it may not restore: " + Entry.Label);
    Progress->SetStatus(Upper(Entry.Label));
    (Parsed.Root == lrGameDir ? Local : Global).push_back({Entry.Label, "", Entry.Size, false});
    if (!Reader.SkipData()) return Fail("cannot read " + FTempFile);
    Progress->SetPosition(Reader.Position());
  }
  return true;
}

bool TGameArchive::Run(TProgressSink* Progress) {
  TNoProgress Quiet;
  if (!Progress) Progress = &Quiet;
  // When Prepare failed, its own detail is reported again rather than the generic words.
  if (!FPrepared) return Fail(FDetail.empty() ? "the archive was not prepared" : FDetail);
  FDetail.clear();
  FRefusedOnLine = false;
  // InUse is optional; when set, it is asked right before the work, and true switches ErrorText to
  // the on-line message.
  if (InUse && InUse()) {
    FRefusedOnLine = true;
    return Fail("the XARN server came on line; its games' files may be in use");
  }
  return FMode == amExport ? RunExport(Progress) : RunImport(Progress);
}

bool TGameArchive::RunExport(TProgressSink* Progress) {
  TFileStream Container;
  if (!Container.Create(FTempFile)) return Fail("cannot write " + FTempFile);
  // Every Local item goes into the archive, followed by only the checked Global items, in list
  // order.
  std::vector<const TArchiveItem*> Items;
  for (const TArchiveItem& Item : Local) Items.push_back(&Item);
  for (const TArchiveItem& Item : Global)
    if (Item.Checked) Items.push_back(&Item);
  for (const TArchiveItem* Item : Items) {
    TFileStream File;
    if (!File.OpenRead(Item->Path)) return Fail("cannot open " + Item->Path);
    // The size is taken now; the file must not change while it is copied.
    int64_t Size = File.Size();
    // The head stores the size as a signed 32-bit value, so a size above INT32_MAX, or a negative
    // size from a failed query, ends the export.
    if (Size < 0 || Size > INT32_MAX) return Fail(Item->Path + " is too large for an archive");
    std::string Head = ContainerEntryHead(Item->Label, static_cast<int32_t>(Size));
    if (!Container.Write(Head.data(), static_cast<int64_t>(Head.size()))) return Fail("cannot write " + FTempFile);
    Progress->SetStatus(Upper(Item->Path));
    Progress->SetMax(Size);
    Progress->SetPosition(0);
    char Block[CopyBlock];
    for (int64_t Done = 0; Done < Size;) {
      int64_t Count = std::min(CopyBlock, Size - Done);
      // A short read means the file shrank after its size was taken; the head already written
      // would then not match the data.
      if (File.Read(Block, Count) != Count) return Fail(Item->Path + " changed while it was saved");
      if (!Container.Write(Block, Count)) return Fail("cannot write " + FTempFile);
      Done += Count;
      Progress->SetPosition(Done);
    }
  }
  if (!Container.Close()) return Fail("cannot write " + FTempFile);

  // The archive appears under its name only when it is whole.
  Progress->SetStatus("Compressing file...");
  // Compressing into a second temporary file and renaming it leaves any older archive of that name
  // untouched when compression fails; the partial file is deleted on either failure.
  std::string Partial = CreateTempFile(DirectoryOf(FArchiveFile), "QVD");
  if (Partial.empty()) return Fail("cannot create a temporary file in " + DirectoryOf(FArchiveFile));
  if (!Compressor.Compress(FTempFile, Partial, Progress)) {
    DeleteFile(Partial);
    return Fail(Compressor.LastError());
  }
  if (!RenameFile(Partial, FArchiveFile)) {
    DeleteFile(Partial);
    return Fail("cannot write " + FArchiveFile);
  }
  return true;
}

bool TGameArchive::RunImport(TProgressSink* Progress) {
  // The checks run in this order, and all of them come before anything is deleted.
  if (FGameDirectory.empty()) return Fail("no game directory");
  // Emptying the directory for an archive that restores nothing would only lose the game.
  if (Local.empty()) return Fail("the archive holds none of a game's files");
  if (!DirectoryExists(FGameDirectory) && !ForceDirectories(FGameDirectory))
    return Fail("cannot create " + FGameDirectory);
  // Emptying a directory that holds the server, a home or another game would take them too.
  std::string Game = RealPath(FGameDirectory);
  std::vector<std::string> Spared;
  for (const std::string& Directory : Protected) Spared.push_back(RealPath(Directory));
  Spared.push_back(RealPath(FServerRoot));
  if (std::string Home = HomeDirectory(); !Home.empty()) Spared.push_back(RealPath(Home));
  // Nor the programs: the game family's, the operator's tools, the server's own.
  for (const char* Folder : {"GAME", "TOOLS"}) Spared.push_back(RealPath(Resolve(FServerRoot, Folder)));
  Spared.push_back(RealPath(ProgramDir()));
  // A running server's program directory is found through the pid holding the instance lock.
  if (pid_t Server = TInstanceLock(ServerInstanceName).AnyHolder().Pid; Server != 0)
    Spared.push_back(RealPath(ProgramDirOf(Server)));
  if (EmptyingTakesMore(Game, Spared)) return Fail("will not empty " + FGameDirectory + " with what it holds");

  std::set<std::string> Chosen;
  for (const TArchiveItem& Item : Global)
    if (Item.Checked) Chosen.insert(Item.Label);
  // Each entry's place, spelled as the files there now are, and checked
  // before anything is deleted.
  TFileStream Container;
  if (!Container.OpenRead(FTempFile)) return Fail("cannot read " + FTempFile);
  TFileSource Source(Container);
  struct TPlanned {
    bool Taken;
    TTarget Target;
  };
  std::vector<TPlanned> Plan;
  {
    TContainerReader Reader(Source, Container.Size());
    TContainerEntry Entry;
    // First pass over the container: one plan record per entry, in container order, with its
    // target checked before the directory is emptied.
    for (TContainerReader::TStep Step; (Step = Reader.Next(Entry)) != TContainerReader::csEnd;) {
      TArchiveLabel Parsed;
      if (Step == TContainerReader::csCorrupt) return Fail("the archive's contents are damaged");
      if (!ParseArchiveLabel(Entry.Label, Parsed))
        return Fail("the archive holds a file it may not restore: " + Entry.Label);
      // Game-directory entries are always taken; global ones only when the operator checked their
      // label in Prepare's list.
      bool Taken = Parsed.Root == lrGameDir || Chosen.count(Entry.Label) > 0;
      // Game-directory targets are computed against the real path, the same directory that is
      // emptied below.
      TTarget Target = TargetOf(Parsed, Game, FServerRoot);
      // Only taken entries are checked; an entry not taken is skipped unread later.
      if (Taken && StaysBeneath(Target.Root, Target.Relative) != bnInside)
        return Fail(Join(Target.Root, Target.Relative) + " leads out of " + Target.Root);
      Plan.push_back({Taken, Target});
    }
  }

  std::string Archive = RealPath(FArchiveFile), Temporary = RealPath(FTempFile);
  // Paths for which the callback returns true are kept. Those are names matching the mask, plus
  // the archive and its unpacked copy, compared by real path.
  bool Emptied = EmptyDirectoryTree(Game, [&](const std::string& Path) {
    if (MatchesMask(NameOf(Path), "*QVGLOB.DAT*")) return true;
    // The archive being restored and its unpacked copy may lie in the game directory.
    std::string Real = RealPath(Path);
    return Real == Archive || Real == Temporary;
  });
  if (!Emptied) return Fail("cannot empty " + Game);

  TFileStream Again;
  // A fresh stream reads the container from its start, so each Next pairs with the plan record at
  // the same position.
  if (!Again.OpenRead(FTempFile)) return Fail("cannot read " + FTempFile);
  TFileSource Rest(Again);
  TContainerReader Reader(Rest, Again.Size());
  Progress->SetMax(Again.Size());
  Progress->SetPosition(0);
  for (const TPlanned& Planned : Plan) {
    TContainerEntry Entry;
    if (Reader.Next(Entry) != TContainerReader::csEntry) return Fail("the archive's contents changed");
    if (!Planned.Taken) {
      if (!Reader.SkipData()) return Fail("cannot read " + FTempFile);
      Progress->SetPosition(Reader.Position());
      continue;
    }
    const TTarget& Target = Planned.Target;
    std::string Path = Join(Target.Root, Target.Relative);
    Progress->SetStatus(Upper(Path));
    TFileStream File;
    TBeneath Made = File.CreateBeneath(Target.Root, Target.Relative);
    if (Made == bnMissing) {
      // The file's own directory is made, one level, and the file tried once more.
      std::string Directory = DirectoryOf(Target.Relative);
      // A directory of "." means the file sits directly under the root, so nothing is made before
      // the second try.
      if (Directory != "." && CreateDirectoryBeneath(Target.Root, Directory) == bnOutside) Made = bnOutside;
      if (Made != bnOutside) Made = File.CreateBeneath(Target.Root, Target.Relative);
    }
    // bnOutside from either attempt means the path led out of the root, and the write is refused.
    if (Made == bnOutside) return Fail(Path + " leads out of " + Target.Root);
    if (Made != bnInside) return Fail("cannot create " + Path);
    // Progress follows each chunk, and the write's result is handed back to ReadData. A failed
    // write or a failed Close ends the import, and the files already written stay.
    bool Copied = Reader.ReadData([&](const char* Data, size_t Count) {
      Progress->SetPosition(Reader.Position());
      return File.Write(Data, static_cast<int64_t>(Count));
    });
    if (!Copied || !File.Close()) return Fail("cannot write " + Path);
    Progress->SetPosition(Reader.Position());
  }
  return true;
}
