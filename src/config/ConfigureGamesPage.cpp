/*
 * Builds and runs the Games page: the list of game titles on the left and the selected game's
 * fields on the right. Each entry is passed to FCore, then ShowGames redraws the list and fields
 * from Config.Games and FCore. List rows count from 0 while FCore's game positions count from 1,
 * hence the +1 and -1 between them. Text fields are stored when editing finishes, while the
 * Inactive box and the letter are stored at once. The read-only description can be changed only
 * through the File button's menu, whose actions are enabled afresh each time it opens.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/ConfigureControls.h"
#include "config/ConfigureForm.h"
#include "config/WindowPaths.h"

// The Games page: the list of games and the chosen game's title, directory,
// menu letter, description file and password.

using namespace ConfigControls;

QWidget* TConfigForm::BuildGamesPage() {
  auto* Page = new QWidget;
  auto* Layout = new QHBoxLayout(Page);
  Layout->setContentsMargins(6, 6, 6, 6);

  FGames = Named(new QListWidget, "lbGames");
  FNewGame = Button("bNewGame", "&New");
  FDeleteGame = Button("bDeleteGame", "&Delete");
  auto* Left = new QVBoxLayout;
  Left->addWidget(FGames, 1);
  Left->addLayout(Row({FNewGame, FDeleteGame}, false));
  Layout->addLayout(Left, 2);

  FTitle = Edit("eTitle", 120);
  FDirectory = Edit("eDirectory", 120);
  FInactive = Check("cbInactive", "Inactive");
  FLetter = List("cbLetter", {});
  // The combo's item index is the position in MenuLetters, and both the activated handler and
  // ShowGames convert through that index.
  for (char Letter : MenuLetters()) FLetter->addItem(QString(QChar::fromLatin1(Letter)));
  FDescription = Edit("eDescription", 120);
  FDescription->setReadOnly(true);
  FDescFile = Named(new QToolButton, "bDescFile");
  FDescFile->setText("File");
  // InstantPopup opens the menu on any press, since the button has no action of its own.
  FDescFile->setPopupMode(QToolButton::InstantPopup);
  FDescMenuPopup = Named(new QMenu(FDescFile), "pmDescFile");
  FSelect = FDescMenuPopup->addAction("Select");
  FSelect->setObjectName("miSelect");
  FModify = FDescMenuPopup->addAction("Modify");
  FModify->setObjectName("miModify");
  FClear = FDescMenuPopup->addAction("Clear");
  FClear->setObjectName("miClear");
  FDescFile->setMenu(FDescMenuPopup);
  FGamePassword = Edit("eGamePassword", 20);

  auto* Fields = new QGridLayout;
  Fields->setVerticalSpacing(4);
  Fields->addWidget(Label("Title", FTitle), 0, 0);
  Fields->addWidget(FTitle, 0, 1, 1, 2);
  Fields->addWidget(Label("Directory", FDirectory), 1, 0);
  Fields->addWidget(FDirectory, 1, 1, 1, 2);
  Fields->addWidget(Label("Menu letter", FLetter), 2, 0);
  Fields->addLayout(Row({FLetter, FInactive}), 2, 1, 1, 2);
  Fields->addWidget(Label("Description", FDescription), 3, 0);
  Fields->addWidget(FDescription, 3, 1);
  Fields->addWidget(FDescFile, 3, 2);
  Fields->addWidget(Label("Admin password", FGamePassword), 4, 0);
  Fields->addWidget(FGamePassword, 4, 1, 1, 2);
  // The empty last row takes the spare height, keeping the fields at the top of the group.
  Fields->setRowStretch(5, 1);
  Layout->addWidget(Group("Selected game", Fields), 3);
  return Page;
}

void TConfigForm::ConnectGamesPage() {
  FGames->installEventFilter(this);
  // A row of -1, meaning no current row, becomes game 0. ShowGames blocks this signal, so only the
  // operator's selections arrive here.
  connect(FGames, &QListWidget::currentRowChanged, this, [this](int Row) {
    FCore.SelectGame(Row + 1);
    ShowGames();
  });
  // Focus goes to the new game's title with its text selected, so typing replaces it.
  connect(FNewGame, &QPushButton::clicked, this, [this] {
    FCore.NewGame();
    ShowGames();
    FTitle->setFocus();
    FTitle->selectAll();
  });
  connect(FDeleteGame, &QPushButton::clicked, this, [this] {
    FCore.DeleteGame();
    ShowGames();
  });
  connect(FTitle, &QLineEdit::editingFinished, this, [this] {
    FCore.LeaveTitle(S(FTitle->text()));
    ShowGames();
  });
  connect(FDirectory, &QLineEdit::editingFinished, this, [this] {
    FCore.LeaveDirectory(PathBytes(FDirectory->text(), FCore.Game() ? FCore.Game()->Directory : ""));
    ShowGames();
  });
  // clicked is emitted only for the operator's clicks, not for SetChecked; nothing else on the
  // page depends on this flag, so no redraw follows.
  connect(FInactive, &QCheckBox::clicked, this, [this](bool Checked) { FCore.SetInactive(Checked); });
  // An index outside MenuLetters is not passed on, but the page is still redrawn so the combo
  // shows the stored letter again.
  connect(FLetter, &QComboBox::activated, this, [this](int Index) {
    if (Index >= 0 && Index < static_cast<int>(MenuLetters().size()))
      FCore.ChooseLetter(MenuLetters()[static_cast<size_t>(Index)]);
    ShowGames();
  });
  connect(FGamePassword, &QLineEdit::editingFinished, this,
          [this] { FCore.LeaveGameAdminPassword(S(FGamePassword->text())); });
  // The three actions are enabled from FCore each time the menu opens, since they depend on the
  // selected game and its description.
  connect(FDescMenuPopup, &QMenu::aboutToShow, this, [this] {
    FSelect->setEnabled(FCore.GameControlsEnabled());
    FModify->setEnabled(FCore.ModifyEnabled());
    FClear->setEnabled(FCore.ClearEnabled());
  });
  connect(FSelect, &QAction::triggered, this, [this] { SelectDescription(); });
  connect(FModify, &QAction::triggered, this, [this] {
    // ModifyEnabled is checked again here as well as when the menu opened.
    if (FCore.ModifyEnabled() && OnEditDescription) OnEditDescription(FCore.DescriptionPath());
  });
  connect(FClear, &QAction::triggered, this, [this] {
    FCore.ClearDescription();
    ShowGames();
  });
}

// Only Delete pressed in the game list is taken. It deletes the selected game, and returning true
// keeps the list from handling the key too.
bool TConfigForm::FilterGamesEvent(QObject* Watched, QEvent* Event) {
  if (Watched != FGames || Event->type() != QEvent::KeyPress) return false;
  if (static_cast<QKeyEvent*>(Event)->key() != Qt::Key_Delete) return false;
  FCore.DeleteGame();
  ShowGames();
  return true;
}

// The list is cleared and refilled only when its titles differ from Config.Games, for example
// after a rename or delete. The current row is then set to SelectedGame - 1, so a selection of 0
// leaves no row current. Signals stay blocked so this does not call SelectGame again.
void TConfigForm::ShowGames() {
  {
    QSignalBlocker Block(FGames);
    QStringList Titles;
    for (int Position = 1; Position <= Config.Games.Count(); ++Position) Titles << Q(Config.Games.At(Position)->Title);
    QStringList Present;
    for (int Row = 0; Row < FGames->count(); ++Row) Present << FGames->item(Row)->text();
    if (Present != Titles) {
      FGames->clear();
      FGames->addItems(Titles);
    }
    FGames->setCurrentRow(FCore.SelectedGame() - 1);
  }
  FNewGame->setEnabled(FCore.NewGameEnabled());
  bool Enabled = FCore.GameControlsEnabled();
  FDeleteGame->setEnabled(Enabled);
  // These controls follow GameControlsEnabled together; the password follows its own rule below.
  for (QWidget* Control :
       std::initializer_list<QWidget*>{FTitle, FDirectory, FInactive, FLetter, FDescription, FDescFile})
    Control->setEnabled(Enabled);
  FGamePassword->setEnabled(FCore.GameAdminPasswordEnabled());
  const TGameNode* Game = FCore.Game();
  SetText(FTitle, Game ? Game->Title : "");
  SetPath(FDirectory, Game ? Game->Directory : "");
  SetChecked(FInactive, Game && !Game->Active);
  const auto& Letters = MenuLetters();
  // A letter that is not in MenuLetters, or no game at all, gives index -1, which leaves the combo
  // blank.
  auto Letter = Game ? std::find(Letters.begin(), Letters.end(), Game->Letter) : Letters.end();
  SetIndex(FLetter, Letter == Letters.end() ? -1 : static_cast<int>(Letter - Letters.begin()));
  SetPath(FDescription, Game ? Game->Description : "");
  SetText(FGamePassword, Game ? Game->AdminPassword : "");
}

// An empty path from the chooser means it was cancelled, and the stored description stays as it
// is.
void TConfigForm::SelectDescription() {
  if (!FCore.GameControlsEnabled() || !OnChooseDescription) return;
  std::string Path = OnChooseDescription(FCore.PrepareDescriptionDialog());
  if (Path.empty()) return;
  FCore.ChooseDescription(Path);
  ShowGames();
}
