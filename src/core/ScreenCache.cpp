/*
 * Loads the operator's intro and game-selection screens into their caches. Load finds the file
 * under the server root and reads it. It stores the text with its lines joined by CR LF, together
 * with the file's age, which later tells a reader the file has changed. LoadAll takes the screen
 * lock and loads only the screens whose default the settings do not choose.
 */
#include "core/ScreenCache.h"

#include "config/RegCfig.h"
#include "core/ServerLog.h"
#include "platform/SystemInfo.h"

namespace {

// Joins the lines of a text file with CR LF between them, none after the last.
std::string JoinLines(const std::string& Raw) {
  // A trailing newline adds no empty line: "A\r\nB\n" gives "A\r\nB", while "A\n\nB" keeps its
  // blank line as "A\r\n\r\nB".
  std::string Joined, Line;
  bool First = true;
  size_t At = 0;
  while (At < Raw.size()) {
    size_t End = Raw.find('\n', At);
    Line = Raw.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Joined += (First ? "" : "\r\n") + Line;
    First = false;
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Joined;
}

}  // namespace

bool TScreenCaches::Load(TScreenCache& Cache, const std::string& FileName, std::vector<std::string>* Errors) {
  auto Report = [&](const std::string& Text) {
    if (Errors)
      Errors->push_back(Text);
    else
      FLog.LogError(Text);
  };
  Cache.Path = ResolveFileNoCase(Config.ServerRoot, FileName);
  // Cleared before the read, so a failed read leaves the cache unloaded with no stale text.
  Cache.Text.clear();
  Cache.Loaded = false;
  std::string Raw;
  int Error = 0;
  if (!ReadTextFile(Cache.Path, Raw, Error)) {
    // Both screens report in the same words; the file name tells them apart.
    switch (Error) {
      case 2:
        Report("Intro file " + FileName + " not found!");
        break;
      case 3:
        Report("Path to intro file " + FileName + " not found!");
        break;
      case 4:
        Report("Unable to open intro file " + FileName + "!");
        break;
      case 32:
        Report("Intro file " + FileName + " is locked!");
        break;
      default:
        Report("");
        break;
    }
    return false;
  }
  Cache.Text = JoinLines(Raw);
  // The age is taken only after a good read; a session compares it with the file's current age to
  // decide on a reload.
  Cache.FileAge = FileAge(Cache.Path);
  Cache.Loaded = true;
  if (Cache.Text.empty()) Report("");
  return true;
}

void TScreenCaches::LoadAll() {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Config.DefIntro) Load(Intro, Config.IntroMenu);
  if (!Config.DefDesc) Load(Desc, Config.DescMenu);
}
