/*
 * Turns the raw bytes of a TTerminal into keys and lines. ReadKey refills a 256-byte buffer from
 * the terminal and feeds each byte to Filter, a state machine whose state persists between reads.
 * ReadLine and SkipBufferedEnter work on the same buffer and state.
 */
#include "standins/Terminal.h"

namespace {
// Telnet command bytes; WILL through DONT (251 to 254) are the four commands that carry one option
// byte.
constexpr unsigned char Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;
constexpr unsigned char Cr = 13, Lf = 10, Nul = 0, Esc = 27, Del = 127;
constexpr int NoKey = -3;
// A subnegotiation that never ends must not swallow the caller's typing for good.
constexpr int MaxSubLength = 1024;
constexpr int MaxCsiLength = 16;
}  // namespace

int TKeyReader::Filter(unsigned char Byte) {
  switch (FState) {
    case stIac:
      if (Byte == Iac) {
        FState = stData;
        FAfterCR = false;
        return Iac;  // an escaped data byte 255
      }
      if (Byte >= Will && Byte <= Dont)
        FState = stOption;
      else if (Byte == Sb) {
        FState = stSub;
        FSubLength = 0;
      } else
        FState = stData;  // a two-byte command (NOP, AYT, GA, ...)
      return NoKey;
    case stOption:
      FState = stData;
      return NoKey;
    case stSub:
    case stSubIac:
      // A subnegotiation ends at IAC SE, or is abandoned after MaxSubLength bytes.
      if (++FSubLength > MaxSubLength)
        FState = stData;
      else if (FState == stSubIac)
        FState = Byte == Se ? stData : stSub;
      else if (Byte == Iac)
        FState = stSubIac;
      return NoKey;
    case stEscape:
      // A cursor key such as ESC [ A or ESC O A gives no key; at most 16 bytes from 0x20 to 0x3F
      // are skipped before the final byte.
      if (Byte == '[' || Byte == 'O') {
        FState = stCsi;
        FSubLength = 0;
        return NoKey;
      }
      FState = stData;
      break;  // a lone escape: the byte after it is an ordinary key
    case stCsi:
      if (Byte >= 0x20 && Byte < 0x40 && ++FSubLength <= MaxCsiLength) return NoKey;
      FState = stData;
      if (Byte >= 0x40) return NoKey;  // the final byte of the sequence
      break;                           // a control byte cuts the sequence short
    case stData:
      break;
  }
  // Ordinary data.
  bool AfterCR = FAfterCR;
  FAfterCR = false;
  switch (Byte) {
    case Iac:
      FState = stIac;
      FAfterCR = AfterCR;  // a command between CR and LF does not end the pair
      return NoKey;
    case Esc:
      FState = stEscape;
      return NoKey;
    // CR LF, CR NUL and CR IAC NOP LF each give one KeyEnter: the CR sets FAfterCR, so the LF
    // after it is dropped, and NUL is always dropped.
    case Cr:
      FAfterCR = true;
      return KeyEnter;
    case Lf:
      return AfterCR ? NoKey : KeyEnter;
    case Nul:
      return NoKey;
    case Del:
      return KeyBackspace;
    default:
      return Byte;
  }
}

int TKeyReader::ReadKey(int TimeoutMs) {
  for (;;) {
    while (FNext < FFill) {
      int Key = Filter(static_cast<unsigned char>(FBuffer[FNext++]));
      if (Key != NoKey) return Key;
    }
    // Keys still in the buffer are delivered before KeyEnd; once the input has ended or failed, no
    // further read is made.
    if (FEnded) return KeyEnd;
    int Count = FTerminal.Read(FBuffer, sizeof FBuffer, TimeoutMs);
    if (Count == -2) return KeyTimeout;
    if (Count <= 0) {
      FEnded = true;
      return KeyEnd;
    }
    FFill = Count;
    FNext = 0;
  }
}

void TKeyReader::SkipBufferedEnter() {
  int Next = FNext, SubLength = FSubLength;
  TState State = FState;
  bool AfterCR = FAfterCR;
  // Only bytes already buffered are examined. Unless the first key they make is Enter, the
  // position and filter state are restored so the next ReadKey sees those bytes again. After "M"
  // CR LF, the CR is consumed here and the LF is dropped later because FAfterCR stays set.
  while (FNext < FFill) {
    int Key = Filter(static_cast<unsigned char>(FBuffer[FNext++]));
    if (Key == KeyEnter) return;
    if (Key != NoKey) break;
  }
  FNext = Next;
  FSubLength = SubLength;
  FState = State;
  FAfterCR = AfterCR;
}

// Keys below 32 other than Enter and Backspace are ignored, as is 255 (an escaped IAC); other
// bytes from 128 up are accepted.
TKeyReader::TLineResult TKeyReader::ReadLine(std::string& Line, size_t MaxLength, int TimeoutMs) {
  for (;;) {
    int Key = ReadKey(TimeoutMs);
    if (Key == KeyEnd) return lrEnd;
    if (Key == KeyTimeout) return lrTimeout;
    if (Key == KeyEnter) {
      FTerminal.Write("\r\n");
      return lrLine;
    }
    if (Key == KeyBackspace) {
      if (!Line.empty()) {
        Line.pop_back();
        FTerminal.Write("\b \b");
      }
    } else if (Key >= 32 && Key != Iac && Line.size() < MaxLength) {
      Line += static_cast<char>(Key);
      FTerminal.Write(std::string(1, static_cast<char>(Key)));
    }
  }
}

std::string Ansi::Goto(int Row, int Column) {
  return "\x1b[" + std::to_string(Row) + ";" + std::to_string(Column) + "H";
}

std::string ScreenText(const std::string& Text, size_t MaxLength) {
  std::string Result = Text.substr(0, MaxLength);
  for (char& Byte : Result) {
    auto Code = static_cast<unsigned char>(Byte);
    // The text is cut before bytes are replaced; bytes from 128 to 254 are kept.
    if (Code < 32 || Code == Del || Code == Iac) Byte = '?';
  }
  return Result;
}
