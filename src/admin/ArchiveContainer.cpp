/*
 * Writes and reads the uncompressed archive content as a run of entries, and decides which labels
 * an import may accept. ContainerEntryHead builds the bytes that come before each entry's data.
 * TContainerReader walks the same layout: Next reads a head, then ReadData or SkipData consumes
 * that entry's data, and ReadExactly counts every byte against the container's total.
 * ParseArchiveLabel splits a label at its root placeholder and at each backslash, then checks the
 * pieces against the ArchiveFolders table.
 */
#include "admin/ArchiveContainer.h"

#include <algorithm>
#include <cctype>

#include "platform/Files.h"

const char* const GlobalDataLabel = "[SERVERROOT]\\GAME\\QVGLOB.DAT";

namespace {

constexpr int64_t DataBlock = 4096;

// Writes the low byte first (little-endian), so 260 becomes 04 01 00 00.
void PutInt32(std::string& Bytes, int32_t Value) {
  uint32_t Bits = static_cast<uint32_t>(Value);
  for (int Shift = 0; Shift < 32; Shift += 8) Bytes += static_cast<char>((Bits >> Shift) & 0xFF);
}

int32_t GetInt32(const unsigned char* Bytes) {
  uint32_t Bits = 0;
  // Starts at byte 3 and shifts each earlier byte in below it, so byte 0 ends up least
  // significant; this mirrors PutInt32.
  for (int Index = 3; Index >= 0; --Index) Bits = (Bits << 8) | Bytes[Index];
  return static_cast<int32_t>(Bits);
}

bool SameText(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           // The cast to unsigned char keeps bytes above 127 inside the range that toupper
           // accepts.
           return std::toupper(static_cast<unsigned char>(X)) == std::toupper(static_cast<unsigned char>(Y));
         });
}

bool GoodName(const std::string& Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  // A backslash is not checked here because the caller has already split the label at each
  // backslash.
  return std::none_of(Name.begin(), Name.end(), [](char C) {
    unsigned char Byte = static_cast<unsigned char>(C);
    return Byte < 32 || Byte == 127 || C == '/';
  });
}

}  // namespace

std::string ContainerEntryHead(const std::string& Label, int32_t Size) {
  std::string Head;
  // N counts the label plus the length byte L that follows it, so "AB" gives N = 3 and L = 2.
  PutInt32(Head, static_cast<int32_t>(Label.size() + 1));
  Head += static_cast<char>(Label.size());
  Head += Label;
  PutInt32(Head, Size);
  return Head;
}

bool TContainerReader::ReadExactly(void* Buffer, int64_t Count) {
  // The count is checked against the bytes left before the source is asked, so a head that claims
  // too much fails without reading past the container. A short read or -1 from the source also
  // fails.
  if (Count > FTotal - FPosition) return false;
  int64_t Got = FSource.Read(Buffer, Count);
  if (Got != Count) return false;
  FPosition += Count;
  return true;
}

TContainerReader::TStep TContainerReader::Next(TContainerEntry& Entry) {
  // If the caller left the previous entry's data unread, it is skipped here before the next head
  // is read.
  if (FDataLeft > 0 && !SkipData()) return csCorrupt;
  if (FPosition >= FTotal) return csEnd;
  unsigned char Number[4];
  if (!ReadExactly(Number, 4)) return csCorrupt;
  int32_t NameLength = GetInt32(Number);
  // N must lie between 1 and 256, which also bounds what is read into the 256-byte Name buffer.
  if (NameLength < 1 || NameLength > static_cast<int32_t>(MaxLabelLength) + 1) return csCorrupt;
  unsigned char Name[MaxLabelLength + 1];
  if (!ReadExactly(Name, NameLength)) return csCorrupt;
  // The length byte must agree with N, so the two length fields cross-check each other.
  if (Name[0] != NameLength - 1) return csCorrupt;
  if (!ReadExactly(Number, 4)) return csCorrupt;
  int32_t Size = GetInt32(Number);
  // Size is compared with the bytes still left after the head. With Total 100 and 20 bytes already
  // read, a Size of 81 is rejected.
  if (Size < 0 || Size > FTotal - FPosition) return csCorrupt;
  Entry.Label.assign(reinterpret_cast<const char*>(Name + 1), static_cast<size_t>(NameLength - 1));
  Entry.Size = Size;
  // This count makes the next call to Next skip any data the caller did not consume.
  FDataLeft = Size;
  return csEntry;
}

bool TContainerReader::ReadData(const std::function<bool(const char* Data, size_t Count)>& Sink) {
  char Block[DataBlock];
  while (FDataLeft > 0) {
    // Data is moved in blocks of at most 4096 bytes: 10000 bytes arrive as 4096, 4096 and 1808.
    int64_t Count = std::min(FDataLeft, DataBlock);
    if (!ReadExactly(Block, Count)) return false;
    // The count drops before the sink runs. If the sink refuses, the unread remainder stays
    // counted, and Next skips it later.
    FDataLeft -= Count;
    if (Sink && !Sink(Block, static_cast<size_t>(Count))) return false;
  }
  return true;
}

// With no sink, ReadData still reads every byte and simply drops it.
bool TContainerReader::SkipData() { return ReadData(nullptr); }

const std::vector<TArchiveFolder>& ArchiveFolders() {
  static const std::vector<TArchiveFolder> Folders = {
      {lrGameDir, {}, {"*.DAT", "QV*.NDX", "*.LOG", "*.LST", "*.TXT"}, true},
      {lrGameDir, {"SOLVAR"}, {"*.DAT", "*.LST"}, true},
      {lrGameDir, {"ANSI"}, {"*.ANS", "*.TXT"}, true},
      {lrServerRoot, {"GAME"}, {"QVGLOB.DAT"}, false},
      {lrServerRoot, {"GAME", "SOLVAR"}, {"*.NAM", "*.RNK"}, false},
  };
  return Folders;
}

bool ParseArchiveLabel(const std::string& Label, TArchiveLabel& Parsed) {
  if (Label.size() > MaxLabelLength) return false;
  std::string Rest;
  // Both prefixes are tried, and each comparison ignores case. The label must be longer than its
  // prefix, so "[GAMEDIR]\" on its own leaves Rest empty and fails.
  for (auto [Root, Placeholder] : {std::pair{lrGameDir, GameDirPlaceholder}, {lrServerRoot, ServerRootPlaceholder}}) {
    std::string Prefix = std::string(Placeholder) + "\\";
    if (Label.size() > Prefix.size() && SameText(Label.substr(0, Prefix.size()), Prefix)) {
      Parsed.Root = Root;
      Rest = Label.substr(Prefix.size());
    }
  }
  if (Rest.empty()) return false;
  Parsed.Parts.clear();
  // Splits Rest at each backslash. A doubled or trailing backslash yields an empty part, which
  // GoodName rejects.
  for (size_t At = 0;;) {
    size_t Slash = Rest.find('\\', At);
    Parsed.Parts.push_back(Rest.substr(At, Slash == std::string::npos ? std::string::npos : Slash - At));
    if (!GoodName(Parsed.Parts.back())) return false;
    if (Slash == std::string::npos) break;
    At = Slash + 1;
  }
  const std::string& Name = Parsed.Parts.back();
  for (const TArchiveFolder& Folder : ArchiveFolders()) {
    // The folder depth must equal the number of parts minus the file name. For example,
    // "[SERVERROOT]\GAME\SOLVAR\X.NAM" gives {GAME, SOLVAR, X.NAM}, which matches the last table
    // row and its mask "*.NAM".
    if (Folder.Root != Parsed.Root || Folder.Folder.size() + 1 != Parsed.Parts.size()) continue;
    if (!std::equal(Folder.Folder.begin(), Folder.Folder.end(), Parsed.Parts.begin(), SameText)) continue;
    for (const std::string& Mask : Folder.Masks)
      if (MatchesMask(Name, Mask)) return true;
  }
  return false;
}
