#include "spy/Cp437.h"

#include "session/Charset.h"

// The table is the caller's character set's; every character in it is below
// U+10000, so one QChar holds it.
QChar Cp437Char(unsigned char Byte) { return QChar(static_cast<char16_t>(Cp437Glyph(Byte))); }

QString Cp437ToUnicode(const std::string& Bytes) {
  QString Text;
  Text.reserve(static_cast<qsizetype>(Bytes.size()));
  for (char Byte : Bytes) Text += Cp437Char(static_cast<unsigned char>(Byte));
  return Text;
}
