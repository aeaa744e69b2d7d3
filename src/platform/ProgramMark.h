#pragma once
// The mark that says how a program file of the system is set up to run: as a
// window program (2) or, under the service manager, as a console program that
// opens no windows (3). Executables here carry no such field in their header,
// so the mark is the file's extended attribute "user.xarn.subsystem", holding
// the number in decimal. A file without the mark is a window program.

#include <cstddef>
#include <string>

constexpr const char* SubsystemMarkName = "user.xarn.subsystem";

// One program file, opened for reading and writing. A program that is running
// cannot be opened so (its text is busy), as on the system the mark comes from.
class TProgramFile {
 public:
  TProgramFile() = default;
  ~TProgramFile();
  TProgramFile(const TProgramFile&) = delete;
  TProgramFile& operator=(const TProgramFile&) = delete;

  // False with the system's error number.
  bool Open(const std::string& Path, int* Error = nullptr);
  // Reads up to Size bytes from the start; the number read, -1 on failure.
  long ReadStart(void* Buffer, size_t Size);
  // 0 with the mark's text; ENODATA when the file has none; ENOTSUP when its
  // file system keeps no extended attributes; another error number otherwise.
  int ReadMark(std::string& Text);
  // 0, or the error number.
  int WriteMark(const std::string& Text);

 private:
  int FDescriptor = -1;
};

// The mark of a file by its path, as a program reads its own at start
// ("/proc/self/exe"): 2 when the file has none or it cannot be read.
unsigned ReadSubsystemMark(const std::string& Path);
// The number a mark's text holds; 0 when it holds none that fits 16 bits.
unsigned SubsystemMarkValue(const std::string& Text);
