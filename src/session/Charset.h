#pragma once
// A caller's character set, served at the edge of his connection. The games,
// menus and screens write code page 437, the character set of the text
// screens they were drawn for, and a caller on a BBS terminal gets those bytes
// as they are. A caller whose terminal wants UTF-8 gets the same stream
// translated to UTF-8, and what he types is translated back to code page 437
// before the session reads it; nothing on the road between sees the difference.
//
// Control bytes stay controls, both ways: 0x00..0x1F and 0x7F are sent and
// received as the same byte, never as their pictures on a text screen (the
// smiley for 0x01, the house for 0x7F). On a caller's line they are ESC, CR,
// LF, BS, BEL, TAB and the control keys a game reads; drawn as glyphs they
// would break every escape sequence and line end. Only a window showing a
// screen draws the pictures (Cp437Glyph), and a caller who types a picture
// gets nothing from it: a glyph never turns into a control key.
//
// Pure byte functions, and one small decoder object per caller that is used
// by whichever thread reads his connection at the time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum TCharset { csCP437, csUTF8 };

// The character a CP437 byte shows on a text screen, the control codes'
// pictures included (0x00 shows as a space). For windows that draw a screen.
char32_t Cp437Glyph(uint8_t Byte);

// The CP437 byte a character is sent as, or -1 when it has none. Characters
// below 0x80 are themselves; the control codes' pictures have no byte.
int Cp437FromUnicode(char32_t Character);

// Most UTF-8 bytes one CP437 byte becomes, for sizing a send buffer.
constexpr size_t MaxUtf8PerCp437 = 3;

// A caller's outgoing CP437 stream as UTF-8. Each byte translates alone, so a
// stream may be cut anywhere between blocks.
std::string Cp437ToUtf8(std::string_view Bytes);
void AppendCp437AsUtf8(std::string& Out, std::string_view Bytes);

// A caller's incoming UTF-8 as CP437: ASCII as it is, a character with a CP437
// form as that byte, any other character dropped. Malformed UTF-8 (a stray
// continuation byte, an overlong form, a surrogate, a code beyond U+10FFFF,
// a character cut short by the next one) is dropped, and the byte that showed
// it is read again as the start of what follows, so a CR after a broken
// character still ends the line. A character split across reads is held and
// completed by the next read.
//
// The result can hold 0xFF (from U+00A0, no-break space), which a Telnet
// reader would take for the start of a command, so what this returns goes
// only to a reader that takes no Telnet commands from this caller.
class TUtf8Decoder {
 public:
  // A character is at most 4 bytes, so at most 3 wait for the next read.
  static constexpr size_t MaxPending = 3;

  std::string Translate(std::string_view Bytes);
  void Translate(std::string_view Bytes, std::string& Out);
  // Bytes of a character begun in an earlier read and not yet complete.
  size_t Pending() const { return FHeld; }
  // Forgets a character begun but not finished (a new connection).
  void Reset() { FHeld = 0; }

 private:
  void Take(uint8_t Byte, std::string& Out);

  uint8_t FLead = 0;    // first byte of the character being read
  uint8_t FHeld = 0;    // bytes of it read so far (0: between characters)
  uint8_t FLength = 0;  // bytes it has in all
  char32_t FCode = 0;   // its bits gathered so far
};

// What a caller's SSH session told about his terminal: the environment values
// LC_ALL, LC_CTYPE and LANG, and the terminal type of his pty request. Any
// bytes of any length, as the client sent them; empty means not sent.
struct TTerminalInfo {
  std::string_view LcAll;
  std::string_view LcCtype;
  std::string_view Lang;
  std::string_view TermType;
};

// Longest values read: a longer locale names no codeset (it still takes its
// place in the order below), a longer terminal type no BBS terminal.
constexpr size_t MaxLocaleValue = 128;
constexpr size_t MaxTermType = 64;

// The character set a caller is served in. The locale that governs his
// characters is the first of LC_ALL, LC_CTYPE and LANG that is not empty, as
// POSIX orders them; when its codeset is UTF-8 ("en_US.UTF-8", "C.utf8",
// "de_DE.UTF-8@euro", or "UTF-8" alone as macOS sends it) he gets UTF-8.
// Otherwise his terminal type decides, compared without regard to case: a BBS
// terminal keeps CP437, any other named terminal gets UTF-8, and no terminal
// type at all keeps CP437 as before.
//
// BBS terminals are the families "syncterm", "ansi", "pcansi" and "scoansi":
// the name alone or followed by a variant after "-" or "." ("ansi-bbs",
// "ansi-256color", "ansi.sys", "pcansi-25"). Every terminal description of
// these families draws its lines with CP437 bytes, so "ansi-256color" is one
// too; a caller of that kind on a UTF-8 terminal says so with his locale.
// "vt100", "xterm", "linux", "screen" and the like are the terminals of
// today's systems, which are UTF-8.
TCharset CharsetForTerminal(const TTerminalInfo& Info);
