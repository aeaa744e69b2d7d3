#pragma once
// The content of a game archive before compression, and the names it holds.
//
// The content is a sequence of entries until the end of the data; there is no
// header, count or checksum. Each entry: the name length N (4 bytes, signed,
// little-endian; the label's length + 1), one length byte L = N - 1, the L
// characters of the label, the data size S (4 bytes, signed) and the S bytes
// of the file.
//
// A label names a file relative to one of two roots, so that an archive can
// be restored into another game directory or server: "[GAMEDIR]\SOLVAR\XNONS.LST",
// "[SERVERROOT]\GAME\QVGLOB.DAT". Labels are upper case and at most 255 characters.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr size_t MaxLabelLength = 255;
constexpr const char* GameDirPlaceholder = "[GAMEDIR]";
constexpr const char* ServerRootPlaceholder = "[SERVERROOT]";

// Where the container's bytes come from (a file, or memory).
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Up to Count bytes, fewer only at the end; -1 on failure.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
};

// The bytes before an entry's data: N, L, the label and S.
std::string ContainerEntryHead(const std::string& Label, int32_t Size);

struct TContainerEntry {
  std::string Label;
  int64_t Size = 0;
};

// Reads entries one by one, checking each head against the bytes that are
// left, so that no entry can claim more than the container holds.
class TContainerReader {
 public:
  // Total: how many bytes the source holds from where it stands now.
  TContainerReader(TByteSource& Source, int64_t Total) : FSource(Source), FTotal(Total) {}

  enum TStep { csEntry, csEnd, csCorrupt };
  // The next entry's head. Its data must be read or skipped before the next.
  TStep Next(TContainerEntry& Entry);
  // The current entry's data handed on in blocks of at most 4096 bytes;
  // false when a read failed or the sink refused.
  bool ReadData(const std::function<bool(const char* Data, size_t Count)>& Sink);
  bool SkipData();
  // Bytes of the container read so far.
  int64_t Position() const { return FPosition; }

 private:
  bool ReadExactly(void* Buffer, int64_t Count);
  TByteSource& FSource;
  int64_t FTotal;
  int64_t FPosition = 0;
  int64_t FDataLeft = 0;
};

// The folders an export takes files from, with their label prefixes and
// masks. An import takes only what an export could have written.
enum TLabelRoot { lrGameDir, lrServerRoot };
struct TArchiveFolder {
  TLabelRoot Root;
  std::vector<std::string> Folder;  // below the root, e.g. {"GAME", "SOLVAR"}
  std::vector<std::string> Masks;
  bool Local;  // kept with the game; the others are the server's global files
};
const std::vector<TArchiveFolder>& ArchiveFolders();
// The one global file listed whether it exists or not.
extern const char* const GlobalDataLabel;  // "[SERVERROOT]\GAME\QVGLOB.DAT"

// A label taken apart: its root and the names below it.
struct TArchiveLabel {
  TLabelRoot Root = lrGameDir;
  std::vector<std::string> Parts;  // folders, then the file name
};
// False for anything an export does not write: no placeholder at the start,
// an empty, "." or ".." name, a "/" or control character in a name, a folder
// or file name outside the export's folders and masks.
bool ParseArchiveLabel(const std::string& Label, TArchiveLabel& Parsed);
