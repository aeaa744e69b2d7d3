#pragma once
// Files and directories the operator's dialogs create, copy and rewrite.

#include <string>

// Creates the directory and any missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& Path);
// Copies From over To (replacing a file of that name); false when nothing was
// copied. To is complete or untouched: the copy goes by a temporary file.
bool CopyFileReplacing(const std::string& From, const std::string& To);
// Writes the whole file by a temporary file and a rename, so that a crash
// leaves the old file or the new one, never half of one.
bool WriteFileReplacing(const std::string& Path, const std::string& Bytes);
// Whether two paths name the same directory (after links and "..").
bool SameDirectory(const std::string& A, const std::string& B);
