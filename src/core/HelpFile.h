#pragma once
// The program's help document: topics keyed by the help context numbers of
// the console's controls. The document ships inside the program; the help
// window shows its contents and "What's This?" shows one topic.

#include <string>
#include <vector>

// The console's pictures and this document are built into the program;
// registers them (once) before the first use.
void LoadConsoleResources();

struct THelpTopic {
  int Context = 0;
  std::string Title;
  std::vector<std::string> Paragraphs;
};

class THelpFile {
 public:
  // The document built into the program.
  static const THelpFile& Builtin();
  // A topic starts with "@<context> <title>"; paragraphs follow, separated
  // by empty lines; lines starting with "#" are comments.
  static THelpFile Parse(const std::string& Text);

  const std::vector<THelpTopic>& Topics() const { return FTopics; }
  // None when the document has no topic for the context.
  const THelpTopic* Find(int Context) const;
  // A topic as HTML (title and paragraphs), for the popup and the help window.
  static std::string TopicHtml(const THelpTopic& Topic);
  // The contents page: the first topic, then links "topic:<context>" to every other one.
  std::string ContentsHtml() const;

 private:
  std::vector<THelpTopic> FTopics;
};
