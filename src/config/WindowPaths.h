#pragma once
// Paths between the windows and the file system. A path is the locale's
// file-name bytes (Qt's encoding of file names), never Latin-1: a directory
// typed as "jörg" in a window is the directory the shell shows as jörg.

#include <QString>
#include <string>

// A path as a window shows it.
QString PathText(const std::string& Path);
// A path typed or chosen in a window, as the file system takes it. Shown is
// the path the field was filled with: a field left as it was gives those
// bytes back even when the locale cannot spell them (a store written by
// another system), so that only the operator's own change alters a path.
std::string PathBytes(const QString& Text, const std::string& Shown = std::string());
