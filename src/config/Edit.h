#pragma once
// The description editor, TfEdit: one game description file, its text and
// whether it was changed. The window (TfEditForm) shows the text in a
// fixed-pitch area.

#include <string>

#include "config/Configure.h"

class TfEdit {
 public:
  // A missing file is made first, with the line "Enter game description here.".
  // False when the file can neither be made nor read.
  bool Open(const std::string& Path);
  const std::string& Path() const { return FPath; }  // also the window's caption

  // The text with line feeds between lines, whatever the file uses.
  const std::string& Text() const { return FText; }
  void SetText(const std::string& Text);
  bool Modified() const { return FModified; }

  // Writes the text back, with the file's own line ends; clears the modified mark.
  bool Save();
  // The window may close: with unsaved changes, "Save changes to this file?"
  // decides whether they are saved first. A save that fails keeps the window
  // open, so nothing typed is lost.
  bool CloseQuery();

  TAskHandler OnAsk;

 private:
  std::string FPath;
  std::string FText;
  bool FCarriageReturns = false;
  bool FModified = false;
};
