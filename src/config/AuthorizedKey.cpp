/*
 * Splits one authorized_keys line into options, type, base64 blob and comment in a single
 * left-to-right scan, with the helpers sharing one position that they move past blanks and words.
 * The first word decides whether an options field leads; options are walked character by character
 * so that blanks inside double quotes stay in the field. Every false return leaves Key empty.
 */
#include "config/AuthorizedKey.h"

namespace {

bool Blank(char Each) { return Each == ' ' || Each == '\t' || Each == '\r' || Each == '\n'; }

void SkipBlanks(std::string_view Line, size_t& At) {
  while (At < Line.size() && Blank(Line[At])) ++At;
}

std::string_view Word(std::string_view Line, size_t& At) {
  size_t Start = At;
  while (At < Line.size() && !Blank(Line[At])) ++At;
  return Line.substr(Start, At - Start);
}

// Key types begin with one of these; anything else in first place is options.
bool LooksLikeType(std::string_view Word) {
  // Only the start is compared: "ssh-anything" passes, and a word shorter than a prefix fails
  // because substr returns just the shorter word.
  for (std::string_view Prefix : {"ssh-", "ecdsa-sha2-", "sk-", "rsa-sha2-"})
    if (Word.substr(0, Prefix.size()) == Prefix) return true;
  return false;
}

bool Base64Text(std::string_view Word) {
  if (Word.empty()) return false;
  for (char Each : Word)
    if (!((Each >= 'A' && Each <= 'Z') || (Each >= 'a' && Each <= 'z') || (Each >= '0' && Each <= '9') || Each == '+' ||
          Each == '/' || Each == '='))
      return false;
  return true;
}

}  // namespace

bool SplitAuthorizedKey(std::string_view Line, TAuthorizedKey& Key) {
  Key = TAuthorizedKey{};
  if (Line.size() > MaxAuthorizedKeyLine) return false;
  size_t At = 0;
  SkipBlanks(Line, At);
  if (At >= Line.size() || Line[At] == '#') return false;
  size_t Start = At;
  std::string_view First = Word(Line, At);
  if (!LooksLikeType(First)) {
    // Options run to the first blank outside double quotes; a quote may hold
    // blanks and an escaped quote.
    At = Start;
    bool Quoted = false;
    for (; At < Line.size(); ++At) {
      char Each = Line[At];
      // Inside quotes a backslash swallows the next character, so an escaped quote does not end
      // the quote; outside quotes a backslash is an ordinary character.
      if (Quoted && Each == '\\' && At + 1 < Line.size()) {
        ++At;
      } else if (Each == '"') {
        Quoted = !Quoted;
      } else if (!Quoted && Blank(Each)) {
        break;
      }
    }
    if (Quoted) return false;
    Key.Options = std::string(Line.substr(Start, At - Start));
    SkipBlanks(Line, At);
  } else {
    // A type-like first word is read again below as the type.
    At = Start;
  }
  Key.Type = std::string(Word(Line, At));
  SkipBlanks(Line, At);
  std::string_view Blob = Word(Line, At);
  // Options with nothing after them leave Type empty; the blob must be non-empty and made only of
  // base64 characters ('=' is accepted anywhere).
  if (Key.Type.empty() || !Base64Text(Blob)) {
    Key = TAuthorizedKey{};
    return false;
  }
  Key.Base64 = std::string(Blob);
  SkipBlanks(Line, At);
  // Trailing blanks are cut from the comment; blanks inside it are kept.
  size_t End = Line.size();
  while (End > At && Blank(Line[End - 1])) --End;
  Key.Comment = std::string(Line.substr(At, End - At));
  return true;
}
