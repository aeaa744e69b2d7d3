#pragma once
// What a stand-in program talks to: a caller on a channel, or a person at a
// terminal. The programs' logic only sees this interface, so it runs the same
// under the server, in a terminal started by the tools shell, and in tests.

#include <string>

class TTerminal {
 public:
  virtual ~TTerminal() = default;
  // Raw bytes from the other side. > 0: that many bytes; 0: the input ended
  // (the caller left); -1: failure; -2: the time ran out. TimeoutMs -1 waits
  // without limit.
  virtual int Read(char* Buffer, int Length, int TimeoutMs) = 0;
  // Sends every byte; false when the other side is gone.
  virtual bool Write(const std::string& Bytes) = 0;
  // Ends the conversation (closes the channel, restores the terminal).
  virtual void Close() = 0;
};

// Keys as the programs see them.
constexpr int KeyEnter = 13;     // every form of line end
constexpr int KeyBackspace = 8;  // backspace and delete
constexpr int KeyEnd = -1;       // the input ended or failed
constexpr int KeyTimeout = -2;   // nothing arrived in time

// Turns the raw byte stream into keys: Telnet commands are dropped, CR LF,
// CR NUL, a bare CR and a bare LF each give one KeyEnter, ANSI cursor-key
// sequences are dropped. State is kept across reads, so a command or line end
// split between two reads is handled like one that arrived whole.
class TKeyReader {
 public:
  explicit TKeyReader(TTerminal& Terminal) : FTerminal(Terminal) {}

  // The next key, KeyEnd or KeyTimeout. TimeoutMs applies to the wait for
  // each raw read; -1 waits without limit.
  int ReadKey(int TimeoutMs);

  enum TLineResult { lrLine, lrTimeout, lrEnd };
  // A line of at most MaxLength printable bytes, echoed, with backspace
  // editing; the line end is echoed as "\r\n". Line starts with what it
  // holds (the caller has shown it already).
  TLineResult ReadLine(std::string& Line, size_t MaxLength, int TimeoutMs);

  // Drops an Enter that already arrived right behind a single-key command, as
  // a client in line mode sends it ("M" CR LF), so it does not answer the
  // next prompt. Never waits.
  void SkipBufferedEnter();

  bool Ended() const { return FEnded; }

 private:
  // Feeds one raw byte; returns a key, or -3 when the byte makes no key.
  int Filter(unsigned char Byte);

  enum TState { stData, stIac, stOption, stSub, stSubIac, stEscape, stCsi };
  TTerminal& FTerminal;
  char FBuffer[256];
  int FFill = 0;
  int FNext = 0;
  TState FState = stData;
  bool FAfterCR = false;
  int FSubLength = 0;
  bool FEnded = false;
};

// ANSI sequences for an 80 x 24 screen.
namespace Ansi {
constexpr const char* ClearScreen = "\x1b[2J\x1b[H";
constexpr const char* ClearLine = "\x1b[K";
constexpr const char* Reset = "\x1b[0m";
constexpr const char* Bold = "\x1b[1m";
constexpr const char* Red = "\x1b[1;31m";
constexpr const char* Green = "\x1b[1;32m";
constexpr const char* Yellow = "\x1b[1;33m";
constexpr const char* Blue = "\x1b[1;34m";
constexpr const char* Magenta = "\x1b[1;35m";
constexpr const char* Cyan = "\x1b[1;36m";
constexpr const char* White = "\x1b[1;37m";
constexpr const char* Grey = "\x1b[0;37m";
constexpr const char* TitleBar = "\x1b[1;37;44m";
std::string Goto(int Row, int Column);
}  // namespace Ansi

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 24;

// A name or text from outside made safe to show: control bytes (which could
// move the cursor or start an escape sequence) become '?', and the result is
// cut to MaxLength bytes.
std::string ScreenText(const std::string& Text, size_t MaxLength);
