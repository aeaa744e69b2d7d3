#pragma once
// What an alien server writes on its channel: text for its race's layer, and
// commands to the manager, each one byte after an escape byte.

#include <cstdint>
#include <functional>
#include <string_view>

// The escape byte of an alien server's output and the commands after it.
constexpr uint8_t AlienEscapeByte = 0xFF;
constexpr uint8_t AlienRestartOnError = 0x80;
constexpr uint8_t AlienNoRestartOnError = 0x81;
constexpr uint8_t AlienServerReady = 0x82;

// Splits a block of an alien server's output into text and commands: the
// byte after an escape is a command and never text, also when it comes in
// the next block (EscapePending carries that over).
void ParseAlienOutput(bool& EscapePending, const uint8_t* Bytes, int Length,
                      const std::function<void(std::string_view Text)>& OnText,
                      const std::function<void(uint8_t Command)>& OnCommand);
