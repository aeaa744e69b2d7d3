#pragma once
// What the main window's pieces share: a control carries its component name
// and with it its help context, and the server's bytes are shown as text.

#include <QString>
#include <QVariant>
#include <string>

#include "core/OperatorConsole.h"

// The property that holds a control's help context.
inline constexpr const char* HelpContextProperty = "helpContext";

// A control gets its component name and, with it, its help context.
template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(Name);
  Widget->setProperty(HelpContextProperty, TOperatorConsole::ContextOf(Name));
  return Widget;
}

// The server's own texts are ASCII; a caller's name may hold anything and shows as Latin-1.
inline QString Text(const std::string& Bytes) {
  return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}
