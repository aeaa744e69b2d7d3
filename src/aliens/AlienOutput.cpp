/*
 * Splits an alien server's output into runs of text and one-byte commands, handing each to its
 * callback in stream order.
 */
#include "aliens/AlienOutput.h"

void ParseAlienOutput(bool& EscapePending, const uint8_t* Bytes, int Length,
                      const std::function<void(std::string_view Text)>& OnText,
                      const std::function<void(uint8_t Command)>& OnCommand) {
  int Start = 0;
  for (int At = 0; At < Length; ++At) {
    // The byte after an escape is always taken as a command, even another 0xFF.
    if (EscapePending) {
      EscapePending = false;
      OnCommand(Bytes[At]);
      Start = At + 1;
    } else if (Bytes[At] == AlienEscapeByte) {
      if (At > Start) OnText(std::string_view(reinterpret_cast<const char*>(Bytes) + Start, At - Start));
      EscapePending = true;
      Start = At + 1;
    }
  }
  if (Length > Start) OnText(std::string_view(reinterpret_cast<const char*>(Bytes) + Start, Length - Start));
}
