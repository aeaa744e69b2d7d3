#pragma once
// Screens and texts from the game family are bytes in code page 437, the
// character set of the text screens they were drawn for; the windows show
// them as the characters they stand for.

#include <QChar>
#include <QString>
#include <string>

// The character a byte stands for, the control codes' pictures included.
QChar Cp437Char(unsigned char Byte);
QString Cp437ToUnicode(const std::string& Bytes);
