/*
 * Converts paths between std::string bytes and QString through Qt's file-name encoding; PathBytes
 * hands back Shown unchanged when the text still matches it.
 */
#include "config/WindowPaths.h"

#include <QFile>

QString PathText(const std::string& Path) {
  return QFile::decodeName(QByteArray(Path.data(), static_cast<qsizetype>(Path.size())));
}

std::string PathBytes(const QString& Text, const std::string& Shown) {
  if (!Shown.empty() && Text == PathText(Shown)) return Shown;
  QByteArray Bytes = QFile::encodeName(Text);
  return std::string(Bytes.constData(), static_cast<size_t>(Bytes.size()));
}
