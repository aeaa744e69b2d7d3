/*
 * Wraps memfd sections, reopening through /proc and mmap in the header's error style: each call
 * sets Error to 0 on entry, and on failure returns -1 or false with the errno value in Error. A
 * section is created and sealed here, reached from another process with OpenProcessHandle,
 * measured with SectionSize, then mapped and unmapped through a TMappedView.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int CreateSharedSection(uint64_t Size, int& Error) {
  Error = 0;
  int Section = ::memfd_create("xarn.channels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (Section < 0) {
    Error = errno;
    return -1;
  }
  // ftruncate zero-fills the new bytes. The seals must come after it, because F_SEAL_GROW would
  // forbid the resize; F_SEAL_SEAL then stops anyone from changing the seals.
  if (::ftruncate(Section, static_cast<off_t>(Size)) != 0 ||
      ::fcntl(Section, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    Error = errno;
    ::close(Section);
    return -1;
  }
  return Section;
}

int OpenProcessHandle(uint32_t ProcessId, int Handle, int& Error) {
  Error = 0;
  if (ProcessId == 0 || Handle < 0) {
    Error = EBADF;
    return -1;
  }
  char Path[48];
  std::snprintf(Path, sizeof Path, "/proc/%u/fd/%d", ProcessId, Handle);
  int Opened;
  // Whatever the descriptor turns out to be, opening it must neither block
  // (a pipe) nor make it our terminal.
  do Opened = ::open(Path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (Opened < 0 && errno == EINTR);
  // EINTR retries the open, so Error holds the errno of the last, non-interrupted attempt.
  if (Opened < 0) Error = errno;
  return Opened;
}

int64_t SectionSize(int Handle) {
  struct stat Status;
  if (Handle < 0 || ::fstat(Handle, &Status) != 0) return -1;
  return static_cast<int64_t>(Status.st_size);
}

void CloseHandle(int Handle) {
  if (Handle >= 0) ::close(Handle);
}

bool MapViewOfSection(int Section, uint64_t Offset, uint64_t Length, TMappedView& View, int& Error) {
  Error = 0;
  View = TMappedView();
  if (Section < 0 || Length == 0) {
    Error = Section < 0 ? EBADF : EINVAL;
    return false;
  }
  const uint64_t Page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap needs a page-aligned offset. With 4096-byte pages, Offset 5000 maps from 4096 with Span
  // Length+904, and Address points 904 bytes into the mapping.
  const uint64_t Start = Offset - Offset % Page;
  const uint64_t Span = Length + (Offset - Start);
  // Span < Length catches the addition wrapping around; the second test catches a span that size_t
  // cannot hold.
  if (Span < Length || Span > SIZE_MAX) {
    Error = ENOMEM;
    return false;
  }
  void* Base = ::mmap(nullptr, static_cast<size_t>(Span), PROT_READ | PROT_WRITE, MAP_SHARED, Section,
                      static_cast<off_t>(Start));
  if (Base == MAP_FAILED) {
    Error = errno;
    return false;
  }
  View.Base = Base;
  View.Length = static_cast<size_t>(Span);
  View.Address = static_cast<uint8_t*>(Base) + (Offset - Start);
  return true;
}

void UnmapView(TMappedView& View) {
  if (View.Base) ::munmap(View.Base, View.Length);
  View = TMappedView();
}
