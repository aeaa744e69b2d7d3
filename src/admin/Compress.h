#pragma once
// Whole files to zlib streams and back (RFC 1950, level 9), reporting how far
// through the source file the work is.

#include <cstdint>
#include <string>

// What a long piece of work reports as it goes; a window shows it, a command
// line tool may ignore it.
class TProgressSink {
 public:
  virtual ~TProgressSink() = default;
  virtual void SetMax(int64_t Max) = 0;
  virtual void SetPosition(int64_t Position) = 0;
  virtual void SetStatus(const std::string& Text) = 0;
};

class TCompress {
 public:
  // The most a decompression may write: an archive comes from anywhere, and a
  // small one must not fill the disk.
  static constexpr int64_t DefaultMaxOutput = int64_t{1} << 30;
  int64_t MaxOutput = DefaultMaxOutput;

  // The destination is created or emptied. The progress runs over the
  // source's size as its bytes are consumed. False on any failure, with
  // the reason in LastError.
  bool Compress(const std::string& Source, const std::string& Destination, TProgressSink* Progress = nullptr);
  // Reads the stream in 65536-byte blocks and writes 4096-byte blocks.
  // Streams written one after another are read one after another; a
  // truncated or corrupt stream, or more output than MaxOutput, fails.
  bool Decompress(const std::string& Source, const std::string& Destination, TProgressSink* Progress = nullptr);
  const std::string& LastError() const { return FLastError; }

 private:
  bool Fail(const std::string& Reason);
  std::string FLastError;
};
