#pragma once
// The mark that says how a program file of the system is set up to run: as a
// window program (2) or, under the service manager, as a console program (3).
// Executables here carry no such field in their header, so the mark is the
// file's extended attribute "user.xarn.subsystem", holding the number in
// decimal. A file without the mark is a window program. The mark records the
// set-up; the server does not go by it (see the program entry).

#include <cstddef>
#include <string>

constexpr const char* SubsystemMarkName = "user.xarn.subsystem";

// One program file, opened for reading: the mark is an extended attribute and
// needs no write access to the file, so a program that is running (whose text
// cannot be opened for writing) is marked all the same.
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
  // Whether it is a regular file, and one that may be run.
  bool IsRegular();
  bool IsExecutable();
  // 0 with the mark's text; ENODATA when the file has none; ENOTSUP when its
  // file system keeps no extended attributes; another error number otherwise.
  int ReadMark(std::string& Text);
  // 0, or the error number.
  int WriteMark(const std::string& Text);

 private:
  int FDescriptor = -1;
};

// The number a mark's text holds; 0 when it holds none that fits 16 bits.
unsigned SubsystemMarkValue(const std::string& Text);
