/*
 * Turns a child's command line into words and key/value pairs, and provides the percent-encoding
 * that its values use. ChildCommandLine yields the raw line and CommandWords splits it at blanks.
 * ParseCommandLine builds on CommandWords, upper-casing each key and passing each value through
 * PercentDecode, the reverse of PercentEncode.
 */
#include "kit/CommandLine.h"

#include <cstdlib>

namespace {

bool IsLetterOrDigit(unsigned char Byte) {
  return (Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') || (Byte >= '0' && Byte <= '9');
}

int HexDigit(char Digit) {
  if (Digit >= '0' && Digit <= '9') return Digit - '0';
  if (Digit >= 'A' && Digit <= 'F') return Digit - 'A' + 10;
  if (Digit >= 'a' && Digit <= 'f') return Digit - 'a' + 10;
  return -1;
}

std::string UpperCase(std::string Text) {
  for (char& Each : Text)
    if (Each >= 'a' && Each <= 'z') Each = static_cast<char>(Each - 'a' + 'A');
  return Text;
}

}  // namespace

std::string ChildCommandLine(int argc, char** argv) {
  // A set variable wins even when it is empty, and it keeps runs of blanks that joining argv with
  // single blanks would lose.
  if (const char* Exact = std::getenv("XARN_CMDLINE")) return Exact;
  std::string Line;
  for (int Each = 1; Each < argc; ++Each) {
    if (Each > 1) Line += ' ';
    Line += argv[Each];
  }
  return Line;
}

std::string PercentEncode(const std::string& Text) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Encoded;
  // An encoded byte takes at most three output bytes: "a b" becomes "a%20b".
  Encoded.reserve(Text.size() * 3);
  for (unsigned char Byte : Text) {
    if (IsLetterOrDigit(Byte)) {
      Encoded += static_cast<char>(Byte);
    } else {
      Encoded += '%';
      Encoded += Digits[Byte >> 4];
      Encoded += Digits[Byte & 15];
    }
  }
  return Encoded;
}

std::string PercentDecode(const std::string& Text) {
  std::string Decoded;
  Decoded.reserve(Text.size());
  for (size_t At = 0; At < Text.size(); ++At) {
    // Both digits must exist and be hexadecimal: "%41" gives "A", while "%4g" and a trailing "%4"
    // are copied unchanged.
    if (Text[At] == '%' && At + 2 < Text.size() && HexDigit(Text[At + 1]) >= 0 && HexDigit(Text[At + 2]) >= 0) {
      Decoded += static_cast<char>(HexDigit(Text[At + 1]) * 16 + HexDigit(Text[At + 2]));
      At += 2;
    } else {
      Decoded += Text[At];
    }
  }
  return Decoded;
}

std::vector<std::string> CommandWords(const std::string& CommandLine) {
  std::vector<std::string> Words;
  size_t At = 0;
  while (At < CommandLine.size()) {
    size_t End = CommandLine.find(' ', At);
    if (End == std::string::npos) End = CommandLine.size();
    // Runs of blanks yield no empty words: "a  b" gives "a" and "b".
    if (End > At) Words.push_back(CommandLine.substr(At, End - At));
    At = End + 1;
  }
  return Words;
}

std::map<std::string, std::string> ParseCommandLine(const std::string& CommandLine) {
  std::map<std::string, std::string> Pairs;
  for (std::string Word : CommandWords(CommandLine)) {
    // The prefix test ignores case, and "SYSOP=x", with "=" right after the prefix, stays an
    // ordinary pair. "SYSOPIP=x" gives SYSOP with an empty value, and then IP with "x" from the
    // remaining "IP=x".
    if (Word.size() > 5 && UpperCase(Word.substr(0, 5)) == "SYSOP" && Word.find('=') != 5) {
      Pairs["SYSOP"] = std::string();
      Word.erase(0, 5);
    }
    size_t Equals = Word.find('=');
    if (Equals == std::string::npos)
      Pairs[UpperCase(Word)] = std::string();
    else
      Pairs[UpperCase(Word.substr(0, Equals))] = PercentDecode(Word.substr(Equals + 1));
  }
  return Pairs;
}
