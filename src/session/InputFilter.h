#pragma once
// What a caller types, before the session acts on it: Telnet and RLogin
// control sequences taken out of a received block, and the line editor that
// turns received chunks into a line and the echo the caller sees.

#include <cstddef>
#include <cstdint>
#include <string>

// Removes Telnet commands and RLogin window-size messages from a block in
// place; returns the new length. Only blocks of more than 2 bytes are
// filtered; a subnegotiation without its end stops the filtering there.
size_t FilterInput(uint8_t* Block, size_t Length);
size_t FilterInput(std::string& Block);

// Builds one line from the chunks a reader takes off the socket.
class TLineEditor {
 public:
  // Longest line kept; further characters are dropped so that a caller who
  // never ends his line cannot grow it without bound.
  static constexpr size_t MaxLine = 1024;

  bool UpperCase = false;
  bool Echo = true;
  bool Masked = false;
  bool NoNewline = false;
  // The next received byte is dropped when it is a line feed (after a line
  // ended with CR). Shared with the session's other readers.
  bool* SkipNextLF = nullptr;

  // One received chunk, the ending carriage return already taken off when
  // EndsLine. Returns what to send back to the caller.
  std::string Feed(std::string Chunk, bool EndsLine);
  const std::string& Line() const { return FLine; }
  void Clear() { FLine.clear(); }

 private:
  std::string FLine;
};

// Up to the first zero byte; backspaces applied (one at the start takes the
// last character of Line and adds "\b \b" to Echo); every other character
// outside 32..126 becomes '#'.
std::string EditChunk(const std::string& Chunk, std::string& Line, std::string& Echo);
