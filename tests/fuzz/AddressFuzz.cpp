// Random text as an address list entry and a caller's address, the way an
// operator's list file and the store hand them in: nothing may crash, what is
// shown must read back as the same, and a prefix must judge the text of an
// address as it judges the address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/IPAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  size_t Split = Text.find('\n');
  std::string_view Entry = Text.substr(0, Split);
  std::string_view Caller = Split == std::string_view::npos ? Text : Text.substr(Split + 1);

  for (std::string_view Each : {Entry, Caller}) {
    auto Address = TIPAddress::Parse(Each);
    if (!Address) continue;
    std::string Shown = Address->ToString();
    if (Shown.size() > 39 || TIPAddress::Parse(Shown) != Address) std::abort();
    if (Address->IsV6() && Shown.find('.') != std::string::npos) std::abort();  // mapped ones are IPv4
  }

  TAddressPattern Pattern = TAddressPattern::Parse(Entry);
  if (Pattern.Kind() == TAddressPattern::akPrefix) {
    TAddressPattern Again = TAddressPattern::Parse(Pattern.ToString());
    if (Again.Kind() != TAddressPattern::akPrefix || Again.ToString() != Pattern.ToString()) std::abort();
  } else if (Pattern.ToString() != Entry) {
    std::abort();
  }
  bool ByText = Pattern.Matches(Caller);
  if (auto Address = TIPAddress::Parse(Caller)) {
    if (ByText != Pattern.Matches(*Address)) std::abort();
    if (ByText != Pattern.Matches(std::string_view(Address->ToString()))) std::abort();
  }
  return 0;
}
