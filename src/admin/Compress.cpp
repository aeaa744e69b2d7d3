/*
 * Copies a whole file through zlib in either direction, reading the source in blocks and writing
 * each block's output as soon as zlib produces it. Compress and Decompress both follow the same
 * path: open both files, set the progress maximum to the source size, start a zlib stream, loop
 * over blocks, then close the destination. TDeflate and TInflate end the zlib stream on every
 * return, including the early failure returns. Each failure stores its reason through Fail, so the
 * caller reads it from LastError.
 */
#include "admin/Compress.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "platform/Files.h"

namespace {

// Compression refills one 64 KiB output buffer until deflate leaves part of it unused.
// Decompression drains each 64 KiB input block in 4 KiB pieces, so the MaxOutput check runs after
// every 4096 bytes at most.
constexpr size_t CompressBlock = 65536;  // the output buffer of compression
constexpr size_t InputBlock = 65536;     // the input blocks of decompression
constexpr size_t OutputBlock = 4096;     // the output blocks of decompression

// Ready becomes true only after deflateInit succeeds, so a stream whose start failed is never
// ended.
struct TDeflate {
  z_stream Stream{};
  bool Ready = false;
  ~TDeflate() {
    if (Ready) deflateEnd(&Stream);
  }
};

struct TInflate {
  z_stream Stream{};
  bool Ready = false;
  ~TInflate() {
    if (Ready) inflateEnd(&Stream);
  }
};

}  // namespace

// Every failure path in both methods is a single "return Fail(...)".
bool TCompress::Fail(const std::string& Reason) {
  FLastError = Reason;
  return false;
}

bool TCompress::Compress(const std::string& Source, const std::string& Destination, TProgressSink* Progress) {
  // Cleared on entry, so a successful call leaves LastError empty.
  FLastError.clear();
  TFileStream In, Out;
  if (!In.OpenRead(Source)) return Fail("cannot open " + Source);
  if (!Out.Create(Destination)) return Fail("cannot create " + Destination);
  int64_t Size = In.Size();
  if (Progress) {
    Progress->SetMax(Size);
    Progress->SetPosition(0);
  }
  TDeflate Deflate;
  if (deflateInit(&Deflate.Stream, 9) != Z_OK) return Fail("cannot start compressing");
  Deflate.Ready = true;
  std::vector<unsigned char> Input(InputBlock), Output(CompressBlock);
  int64_t Consumed = 0;
  bool Finished = false;
  while (!Finished) {
    int64_t Got = In.Read(Input.data(), static_cast<int64_t>(Input.size()));
    if (Got < 0) return Fail("cannot read " + Source);
    // A short read means end of file. For a 150000-byte source the reads give 65536, 65536 and
    // 18928 bytes, and the third gets Z_FINISH. For a 131072-byte source a fourth read returns 0
    // and finishes the stream with no input.
    int Flush = Got < static_cast<int64_t>(Input.size()) ? Z_FINISH : Z_NO_FLUSH;
    Deflate.Stream.next_in = Input.data();
    Deflate.Stream.avail_in = static_cast<uInt>(Got);
    int Result;
    // A completely filled output buffer means deflate may hold more output, so it is called again
    // until some buffer space is left over.
    do {
      Deflate.Stream.next_out = Output.data();
      Deflate.Stream.avail_out = static_cast<uInt>(Output.size());
      Result = deflate(&Deflate.Stream, Flush);
      if (Result == Z_STREAM_ERROR) return Fail("compression failed");
      size_t Produced = Output.size() - Deflate.Stream.avail_out;
      if (Produced > 0 && !Out.Write(Output.data(), static_cast<int64_t>(Produced)))
        return Fail("cannot write " + Destination);
    } while (Deflate.Stream.avail_out == 0);
    Consumed += Got;
    if (Progress) Progress->SetPosition(Consumed);
    // With Z_FINISH, deflate returns Z_STREAM_END only once all its output has been written out.
    Finished = Flush == Z_FINISH && Result == Z_STREAM_END;
  }
  // A failure at close is reported as a write failure, because the destination may be incomplete.
  if (!Out.Close()) return Fail("cannot write " + Destination);
  return true;
}

bool TCompress::Decompress(const std::string& Source, const std::string& Destination, TProgressSink* Progress) {
  FLastError.clear();
  TFileStream In, Out;
  if (!In.OpenRead(Source)) return Fail("cannot open " + Source);
  if (!Out.Create(Destination)) return Fail("cannot create " + Destination);
  int64_t Size = In.Size();
  if (Progress) {
    Progress->SetMax(Size);
    Progress->SetPosition(0);
  }
  TInflate Inflate;
  if (inflateInit(&Inflate.Stream) != Z_OK) return Fail("cannot start decompressing");
  Inflate.Ready = true;
  std::vector<unsigned char> Input(InputBlock), Output(OutputBlock);
  int64_t Consumed = 0, Written = 0;
  bool InStream = false;  // inside a stream that has not ended yet
  for (;;) {
    int64_t Got = In.Read(Input.data(), static_cast<int64_t>(Input.size()));
    if (Got < 0) return Fail("cannot read " + Source);
    if (Got == 0) break;
    Inflate.Stream.next_in = Input.data();
    Inflate.Stream.avail_in = static_cast<uInt>(Got);
    while (Inflate.Stream.avail_in > 0) {
      Inflate.Stream.next_out = Output.data();
      Inflate.Stream.avail_out = static_cast<uInt>(Output.size());
      // Z_BUF_ERROR only means no progress was possible this call. It is treated as damage further
      // down only when it also produced no output.
      int Result = inflate(&Inflate.Stream, Z_NO_FLUSH);
      if (Result != Z_OK && Result != Z_STREAM_END && Result != Z_BUF_ERROR) return Fail("the archive is damaged");
      size_t Produced = Output.size() - Inflate.Stream.avail_out;
      Written += static_cast<int64_t>(Produced);
      // Checked before the block is written, so the destination never grows past MaxOutput.
      if (Written > MaxOutput) return Fail("the archive unpacks to more than " + std::to_string(MaxOutput) + " bytes");
      if (Produced > 0 && !Out.Write(Output.data(), static_cast<int64_t>(Produced)))
        return Fail("cannot write " + Destination);
      // Records whether the output so far ends inside an unfinished stream, which decides the
      // draining loop below.
      InStream = Result != Z_STREAM_END;
      // Another stream may follow the one that ended.
      if (Result == Z_STREAM_END && inflateReset(&Inflate.Stream) != Z_OK) return Fail("decompression failed");
      // Input remains but inflate could neither use it nor produce output.
      if (Result == Z_BUF_ERROR && Produced == 0) return Fail("the archive is damaged");
    }
    Consumed += Got;
    if (Progress) Progress->SetPosition(Consumed);
  }
  // What is left inside the last stream must still come out.
  while (InStream) {
    // No input is left, so each call only empties zlib's pending output. Getting no output and no
    // stream end means the data was cut short.
    Inflate.Stream.next_out = Output.data();
    Inflate.Stream.avail_out = static_cast<uInt>(Output.size());
    int Result = inflate(&Inflate.Stream, Z_NO_FLUSH);
    size_t Produced = Output.size() - Inflate.Stream.avail_out;
    Written += static_cast<int64_t>(Produced);
    if (Written > MaxOutput) return Fail("the archive unpacks to more than " + std::to_string(MaxOutput) + " bytes");
    if (Produced > 0 && !Out.Write(Output.data(), static_cast<int64_t>(Produced)))
      return Fail("cannot write " + Destination);
    if (Result == Z_STREAM_END)
      InStream = false;
    else if (Produced == 0)
      return Fail("the archive ends before its data");
  }
  // The first read returned nothing, so the source file has no bytes at all.
  if (Consumed == 0) return Fail("the archive is empty");
  if (!Out.Close()) return Fail("cannot write " + Destination);
  return true;
}
