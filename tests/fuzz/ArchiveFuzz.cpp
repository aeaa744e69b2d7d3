// Random bytes as the unpacked content of a game archive: the reader must
// stop at the end or at damage, never read past what it holds, and never
// hand on a label that an import would write outside its two roots.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/ArchiveContainer.h"

namespace {

class TMemorySource : public TByteSource {
 public:
  TMemorySource(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    size_t Take = std::min(static_cast<size_t>(Count), FSize - FAt);
    if (Take > 0) std::memcpy(Buffer, FData + FAt, Take);
    FAt += Take;
    return static_cast<int64_t>(Take);
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMemorySource Source(Data, Size);
  TContainerReader Reader(Source, static_cast<int64_t>(Size));
  TContainerEntry Entry;
  int64_t Handed = 0;
  for (int Step = 0; Reader.Next(Entry) == TContainerReader::csEntry; ++Step) {
    if (Entry.Label.size() > MaxLabelLength || Entry.Size < 0 || Reader.Position() + Entry.Size > int64_t(Size))
      std::abort();
    TArchiveLabel Parsed;
    if (ParseArchiveLabel(Entry.Label, Parsed)) {
      for (const std::string& Part : Parsed.Parts)
        if (Part.empty() || Part == "." || Part == ".." || Part.find('/') != std::string::npos) std::abort();
    }
    // Every other entry is read, the others skipped.
    if (Step % 2 == 0) {
      if (!Reader.ReadData([&](const char*, size_t Count) {
            Handed += static_cast<int64_t>(Count);
            return Count <= 4096;
          }))
        std::abort();
    }
  }
  if (Reader.Position() > int64_t(Size) || Handed > int64_t(Size)) std::abort();
  return 0;
}
