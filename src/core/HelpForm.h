#pragma once
// "XARN Help": the help document in a window of the program, its contents
// first, each topic a link.

#include <QDialog>

class QTextBrowser;

class THelpForm : public QDialog {
 public:
  explicit THelpForm(QWidget* Parent = nullptr);
  void ShowContents();
  // False when the document has no topic for the context.
  bool ShowTopic(int Context);
  // The topic shown now; -1 for the contents.
  int Shown() const { return FShown; }

 private:
  QTextBrowser* FBrowser;
  int FShown = -1;
};
