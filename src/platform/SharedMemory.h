#pragma once
// Shared-memory sections. A section is an anonymous shared-memory file; its
// handle is the file descriptor number in the process that holds it. Another
// process reaches it through /proc/<pid>/fd/<handle>, which is how a child
// "duplicates" the server's section and the server a child's mutex.

#include <cstddef>
#include <cstdint>

// A new section of Size zeroed bytes, sealed against resizing so that nobody
// who opens it can pull pages away under a mapping. Returns the handle, or -1
// with the system's error number in Error.
int CreateSharedSection(uint64_t Size, int& Error);

// Opens a descriptor of another process (or this one) as a handle of this
// process, read-write and closed on exec. -1 with Error on failure.
int OpenProcessHandle(uint32_t ProcessId, int Handle, int& Error);

// The size of the file behind a handle; -1 when it cannot be told.
int64_t SectionSize(int Handle);

void CloseHandle(int Handle);

// A mapped view. Address is the first byte asked for; the mapping itself may
// begin earlier, at a page boundary.
struct TMappedView {
  uint8_t* Address = nullptr;
  void* Base = nullptr;
  size_t Length = 0;
  bool Mapped() const { return Address != nullptr; }
};

// Maps Length bytes from Offset, read-write and shared. False with Error when
// the system refuses (no room in the address space, a bad handle).
bool MapViewOfSection(int Section, uint64_t Offset, uint64_t Length, TMappedView& View, int& Error);
void UnmapView(TMappedView& View);
