/*
 * Loads a description file into one string with bare line feeds and remembers whether the file
 * used CR LF. Save puts those line ends back before writing. SetText marks the text modified only
 * on real change. CloseQuery asks through OnAsk before saving pending changes.
 */
#include "config/Edit.h"

#include "config/ConfigRules.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

bool TfEdit::Open(const std::string& Path) {
  FPath = Path;
  FModified = false;
  // FPath is set and the modified mark cleared even when this returns false.
  if (!FileExists(Path) && !WriteFileReplacing(Path, std::string(NewDescriptionLine) + "\n")) return false;
  std::string Bytes;
  int Error = 0;
  if (!ReadTextFile(Path, Bytes, Error)) return false;
  // A single CR LF anywhere sets the flag, so a mixed file gets CR before every LF on save.
  FCarriageReturns = Bytes.find("\r\n") != std::string::npos;
  FText.clear();
  for (size_t At = 0; At < Bytes.size(); ++At)
    if (!(Bytes[At] == '\r' && At + 1 < Bytes.size() && Bytes[At + 1] == '\n')) FText += Bytes[At];
  return true;
}

void TfEdit::SetText(const std::string& Text) {
  if (Text == FText) return;
  FText = Text;
  FModified = true;
}

bool TfEdit::Save() {
  std::string Bytes;
  for (char Each : FText) {
    // With the flag set, "a\nb" is written as "a\r\nb".
    if (Each == '\n' && FCarriageReturns) Bytes += '\r';
    Bytes += Each;
  }
  if (!WriteFileReplacing(FPath, Bytes)) return false;
  FModified = false;
  return true;
}

bool TfEdit::CloseQuery() {
  if (!FModified) return true;
  // Without OnAsk, or when it answers false, the window closes and the changes are discarded.
  // Otherwise the result of Save decides.
  if (!(OnAsk && OnAsk(TQuestion{SaveChangesText, SaveChangesCaption}))) return true;
  return Save();
}
