/*
 * Shows the built-in help document in a dialog, starting with its contents page. Links are handled
 * by the form rather than followed by the browser, and FShown records the page on screen (-1 for
 * the contents).
 */
#include "core/HelpForm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "core/HelpFile.h"

THelpForm::THelpForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName("HelpForm");
  setWindowTitle("XARN Help");
  FBrowser = new QTextBrowser(this);
  FBrowser->setObjectName("tbHelp");
  // The browser must not navigate by itself: each clicked link comes to the handler below instead.
  FBrowser->setOpenLinks(false);
  connect(FBrowser, &QTextBrowser::anchorClicked, [this](const QUrl& Link) {
    // For example, "topic:12" opens topic 12. Links with any other scheme do nothing.
    if (Link.scheme() == "topic") ShowTopic(Link.path().toInt());
  });
  auto* Contents = new QPushButton("&Contents", this);
  Contents->setObjectName("bContents");
  connect(Contents, &QPushButton::clicked, [this] { ShowContents(); });
  auto* Close = new QPushButton("&Close", this);
  Close->setObjectName("bClose");
  connect(Close, &QPushButton::clicked, this, &QDialog::close);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(Contents);
  Buttons->addStretch();
  Buttons->addWidget(Close);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FBrowser);
  Layout->addLayout(Buttons);
  resize(520, 460);
  ShowContents();
}

void THelpForm::ShowContents() {
  FBrowser->setHtml(QString::fromStdString(THelpFile::Builtin().ContentsHtml()));
  FShown = -1;
}

bool THelpForm::ShowTopic(int Context) {
  const THelpTopic* Topic = THelpFile::Builtin().Find(Context);
  // An unknown context leaves both the page and FShown as they were.
  if (!Topic) return false;
  FBrowser->setHtml(QString::fromStdString(THelpFile::TopicHtml(*Topic)));
  FShown = Context;
  return true;
}
