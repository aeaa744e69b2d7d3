/*
 * Turns the built-in help text into topics and renders them as HTML. Builtin reads the resource
 * once through Parse, Find looks up a topic by context, and TopicHtml and ContentsHtml escape
 * every text they insert.
 */
#include "core/HelpFile.h"

#include <QFile>
#include <sstream>

namespace {

std::string Escaped(const std::string& Text) {
  std::string Html;
  for (char Each : Text) {
    switch (Each) {
      case '<':
        Html += "&lt;";
        break;
      case '>':
        Html += "&gt;";
        break;
      case '&':
        Html += "&amp;";
        break;
      case '"':
        Html += "&quot;";
        break;
      default:
        Html += Each;
    }
  }
  return Html;
}

}  // namespace

void LoadConsoleResources() {
  // A function-local static, so the resource is registered on the first call only.
  static const bool Loaded = [] {
    Q_INIT_RESOURCE(Console);
    return true;
  }();
  (void)Loaded;
}

THelpFile THelpFile::Parse(const std::string& Text) {
  THelpFile File;
  std::istringstream Lines(Text);
  std::string Line, Paragraph;
  auto EndParagraph = [&] {
    // Text before the first topic line has no topic to join and is dropped.
    if (!Paragraph.empty() && !File.FTopics.empty()) File.FTopics.back().Paragraphs.push_back(Paragraph);
    Paragraph.clear();
  };
  while (std::getline(Lines, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (!Line.empty() && Line[0] == '#') continue;
    if (!Line.empty() && Line[0] == '@') {
      EndParagraph();
      THelpTopic Topic;
      // For "@12 Ports" the number runs from after the "@" to the first blank, giving Context 12
      // and Title "Ports"; "@" alone or "@x" throws, and the whole line is skipped.
      size_t Blank = Line.find(' ');
      try {
        Topic.Context = std::stoi(Line.substr(1, Blank == std::string::npos ? std::string::npos : Blank - 1));
      } catch (...) {
        continue;  // not a topic line
      }
      Topic.Title = Blank == std::string::npos ? "" : Line.substr(Blank + 1);
      File.FTopics.push_back(Topic);
      continue;
    }
    if (Line.empty()) {
      EndParagraph();
      continue;
    }
    // Lines of one paragraph are joined with single spaces.
    Paragraph += (Paragraph.empty() ? "" : " ") + Line;
  }
  EndParagraph();
  return File;
}

const THelpFile& THelpFile::Builtin() {
  static const THelpFile File = [] {
    LoadConsoleResources();
    QFile Resource(":/help/xarn-help.txt");
    // A missing resource gives an empty document, whose contents page says so.
    if (!Resource.open(QIODevice::ReadOnly)) return THelpFile();
    return Parse(Resource.readAll().toStdString());
  }();
  return File;
}

const THelpTopic* THelpFile::Find(int Context) const {
  // With duplicate contexts the first topic wins.
  for (const THelpTopic& Topic : FTopics)
    if (Topic.Context == Context) return &Topic;
  return nullptr;
}

std::string THelpFile::TopicHtml(const THelpTopic& Topic) {
  std::string Html = "<h3>" + Escaped(Topic.Title) + "</h3>";
  for (const std::string& Paragraph : Topic.Paragraphs) Html += "<p>" + Escaped(Paragraph) + "</p>";
  return Html;
}

std::string THelpFile::ContentsHtml() const {
  if (FTopics.empty()) return "<p>The help document is missing from this build.</p>";
  // The first topic opens the page as its introduction and is not listed among the links.
  std::string Html = TopicHtml(FTopics.front()) + "<h3>Topics</h3><ul>";
  for (size_t Index = 1; Index < FTopics.size(); ++Index)
    Html += "<li><a href=\"topic:" + std::to_string(FTopics[Index].Context) + "\">" + Escaped(FTopics[Index].Title) +
            "</a></li>";
  return Html + "</ul>";
}
