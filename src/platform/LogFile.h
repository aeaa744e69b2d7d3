#pragma once
// A text file that one process writes at a time: opening takes an exclusive
// lock, so a file that another program holds counts as locked (as on Windows).

#include <string>

class TLogFile {
 public:
  TLogFile() = default;
  ~TLogFile() { Close(); }
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Truncate: start empty; otherwise append. False when the file cannot be
  // opened or is locked by someone else.
  bool Open(const std::string& Path, bool Truncate);
  // Writes the line and its end and hands it to the system at once.
  bool WriteLine(const std::string& Line);
  void Close();
  bool IsOpen() const { return FDescriptor >= 0; }
  const std::string& Path() const { return FPath; }

 private:
  int FDescriptor = -1;
  std::string FPath;
};
