// Random bytes as the start of a connection from a trusted proxy: the header
// reader must never read past them, never ask for more than a header can
// hold, and answer the same whatever follows a whole header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session/ProxyHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TProxyResult Result = ParseProxyHeader(Data, Size);
  if (Result.State == psNeedMore && Size >= MaxProxyHeader) std::abort();
  if (ParseProxyHeader(Data, Size, true).State == psNeedMore) std::abort();
  if (Result.State == psBad && Result.Reason.empty()) std::abort();
  if (Result.State != psDone) return 0;
  if (Result.Length == 0 || Result.Length > Size || Result.Length > MaxProxyHeader) std::abort();
  // The header alone reads the same; one byte less is not yet a header.
  TProxyResult Alone = ParseProxyHeader(Data, Result.Length);
  if (Alone.State != psDone || Alone.Length != Result.Length || Alone.Kind != Result.Kind ||
      !(Alone.Source.Address == Result.Source.Address) || Alone.Source.Port != Result.Source.Port)
    std::abort();
  if (ParseProxyHeader(Data, Result.Length - 1).State != psNeedMore) std::abort();
  if (Result.Kind == pkProxied && (Result.Source.Address.Empty() || Result.Destination.Address.Empty())) std::abort();
  return 0;
}
