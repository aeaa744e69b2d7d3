/*
 * Parses an HTTP request head out of the bytes received so far. ParseHttpHead returns a default
 * head (hsNeedMore) until the blank line arrives, a head built by Bad with its reason, or a whole
 * head whose Length says where the bytes after the head begin. Header names are stored
 * lower-cased, so Header, JoinedHeader and IsWebSocketUpgrade must be given lower-case names. The
 * reader passes everything it holds on each call, so parsing starts again from the first byte
 * every time.
 */
#include "session/HttpRequest.h"

#include <algorithm>

namespace {

// Space, control bytes and bytes from 127 up are never token characters, and neither are the
// listed separators.
bool IsTokenChar(unsigned char Each) {
  if (Each <= ' ' || Each >= 127) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(Each)) == std::string_view::npos;
}

std::string Lower(std::string_view Text) {
  std::string Result(Text);
  for (char& Each : Result)
    if (Each >= 'A' && Each <= 'Z') Each = static_cast<char>(Each - 'A' + 'a');
  return Result;
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

// True when the comma-separated list holds Token, compared without case.
bool ListHolds(std::string_view List, std::string_view Token) {
  // Each entry is trimmed and lower-cased before comparing, so "keep-alive, Upgrade" holds
  // "upgrade". When no comma is left, substr(0, npos) takes the whole rest as the last entry.
  std::string Wanted = Lower(Token);
  while (!List.empty()) {
    size_t Comma = List.find(',');
    if (Lower(Trim(List.substr(0, Comma))) == Wanted) return true;
    if (Comma == std::string_view::npos) break;
    List.remove_prefix(Comma + 1);
  }
  return false;
}

THttpHead Bad(std::string Reason) {
  THttpHead Head;
  Head.State = hsBad;
  Head.Reason = std::move(Reason);
  return Head;
}

}  // namespace

std::string THttpHead::Header(std::string_view Name) const {
  for (const auto& [Key, Value] : Headers)
    if (Key == Name) return Value;
  return {};
}

std::string THttpHead::JoinedHeader(std::string_view Name) const {
  std::string Joined;
  for (const auto& [Key, Value] : Headers) {
    if (Key != Name) continue;
    if (!Joined.empty()) Joined += ", ";
    Joined += Value;
  }
  return Joined;
}

bool THttpHead::IsWebSocketUpgrade() const {
  return State == hsDone && Method == "GET" && ListHolds(JoinedHeader("upgrade"), "websocket") &&
         ListHolds(JoinedHeader("connection"), "upgrade");
}

THttpHead ParseHttpHead(std::string_view Data) {
  size_t End = Data.find("\r\n\r\n");
  // Scan ends after the blank line, or covers everything when there is none yet. Bytes after the
  // head are not checked: for "GET / HTTP/1.1\r\n\r\nxyz", End is 14 and Scan is 18.
  size_t Scan = End == std::string_view::npos ? Data.size() : End + 4;
  // Bytes no request head holds end the reading at once, before its end came.
  for (size_t At = 0; At < std::min(Scan, MaxHttpHead); ++At) {
    unsigned char Each = static_cast<unsigned char>(Data[At]);
    if (Each == 0 || Each >= 127 || (Each < ' ' && Each != '\r' && Each != '\n' && Each != '\t'))
      return Bad("a byte no request head holds");
  }
  // A blank line found beyond MaxHttpHead means Data already holds more than that many bytes, so
  // the size test refuses it. An unfinished head below the limit waits for more.
  if (End == std::string_view::npos || End + 4 > MaxHttpHead) {
    if (Data.size() >= MaxHttpHead) return Bad("a request head longer than " + std::to_string(MaxHttpHead) + " bytes");
    return {};
  }
  THttpHead Head;
  Head.Length = End + 4;
  // Rest keeps the last header's CRLF but not the blank line. Every line then ends in "\r\n", so
  // remove_prefix(LineEnd + 2) never runs past the end.
  std::string_view Rest = Data.substr(0, End + 2);

  size_t LineEnd = Rest.find("\r\n");
  std::string_view Line = Rest.substr(0, LineEnd);
  Rest.remove_prefix(LineEnd + 2);
  size_t First = Line.find(' ');
  size_t Second = First == std::string_view::npos ? First : Line.find(' ', First + 1);
  // Exactly two spaces are required. A doubled space leaves an empty part, which the later tests
  // refuse.
  if (Second == std::string_view::npos || Line.find(' ', Second + 1) != std::string_view::npos)
    return Bad("a request line that is not method, target and version");
  std::string_view Method = Line.substr(0, First);
  std::string_view Target = Line.substr(First + 1, Second - First - 1);
  std::string_view Version = Line.substr(Second + 1);
  if (Method.empty() || !std::all_of(Method.begin(), Method.end(), [](char C) { return IsTokenChar(C); }))
    return Bad("a request method that is no token");
  if (Target.empty() || Target.front() != '/') return Bad("a request target that is no path");
  if (Version != "HTTP/1.1" && Version != "HTTP/1.0") return Bad("an HTTP version other than 1.0 or 1.1");
  Head.Method = Method;
  Head.Target = Target;
  Head.Version = Version;

  while (!Rest.empty()) {
    LineEnd = Rest.find("\r\n");
    Line = Rest.substr(0, LineEnd);
    Rest.remove_prefix(LineEnd + 2);
    // Lines are cut only at CRLF, so a lone CR or LF left inside a line is a bare break.
    if (Line.find('\n') != std::string_view::npos || Line.find('\r') != std::string_view::npos)
      return Bad("a bare line break in a header");
    size_t Colon = Line.find(':');
    // Without a colon Name is empty and refused. A leading blank, or a blank before the colon, is
    // no token character, so folded lines fail the same test.
    std::string_view Name = Line.substr(0, Colon == std::string_view::npos ? 0 : Colon);
    // Folded lines (starting with a blank) are obsolete and a known smuggling trick.
    if (Name.empty() || !std::all_of(Name.begin(), Name.end(), [](char C) { return IsTokenChar(C); }))
      return Bad("a header line that is no name and value");
    // The count is tested before each header is added, so a head keeps at most MaxHttpHeaders
    // headers.
    if (Head.Headers.size() >= MaxHttpHeaders) return Bad("more than " + std::to_string(MaxHttpHeaders) + " headers");
    Head.Headers.emplace_back(Lower(Name), std::string(Trim(Line.substr(Colon + 1))));
  }
  Head.State = hsDone;
  return Head;
}

TIPAddress ForwardedAddress(std::string_view HeaderValue) {
  size_t Comma = HeaderValue.rfind(',');
  // Only the text after the last comma counts: "a, b" yields b. Text too long for an address is
  // refused before parsing, and a failed parse gives the default address.
  std::string_view Last = Trim(Comma == std::string_view::npos ? HeaderValue : HeaderValue.substr(Comma + 1));
  if (Last.size() > TIPAddress::MaxText) return {};
  return TIPAddress::Parse(Last).value_or(TIPAddress{});
}
