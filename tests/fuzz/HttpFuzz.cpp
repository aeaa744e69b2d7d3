// Random bytes as the start of a connection to the web listener: the head
// reader must never read past them, never ask for more than a head may hold,
// and read a whole head the same whatever follows it; the X-Forwarded-For
// reader must take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/HttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  TIPAddress Forwarded = ForwardedAddress(Text);
  if (!Forwarded.Empty() && !TIPAddress::Parse(Forwarded.ToString())) std::abort();
  THttpHead Head = ParseHttpHead(Text);
  if (Head.State == hsNeedMore && Size >= MaxHttpHead) std::abort();
  if (Head.State == hsBad && Head.Reason.empty()) std::abort();
  if (Head.State != hsDone) return 0;
  if (Head.Length == 0 || Head.Length > Size || Head.Length > MaxHttpHead) std::abort();
  if (Head.Headers.size() > MaxHttpHeaders || Head.Target.empty() || Head.Target[0] != '/') std::abort();
  THttpHead Alone = ParseHttpHead(Text.substr(0, Head.Length));
  if (Alone.State != hsDone || Alone.Length != Head.Length || Alone.Headers != Head.Headers) std::abort();
  if (ParseHttpHead(Text.substr(0, Head.Length - 1)).State != hsNeedMore) std::abort();
  return 0;
}
