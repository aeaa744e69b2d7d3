/*
 * Passes settings between byte strings and Qt text one byte per character, shows values in
 * controls without firing their signals, and makes the named controls and small layouts the dialog
 * pages are built from. Each Set function compares the control's current value with the wanted one
 * and returns early on a match, so a box the operator is in keeps its cursor and selection. When a
 * value does change, a QSignalBlocker keeps the form's entry handlers from running. The factory
 * functions set each widget's object name through Named; the form later finds controls by those
 * names.
 */
#include "config/ConfigureControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "config/WindowPaths.h"

namespace ConfigControls {

// Latin-1 maps each byte 0 to 255 to the character of the same value, so Q and S round-trip any
// byte string. Characters outside Latin-1 do not come back unchanged from S.
QString Q(const std::string& Text) { return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size())); }
std::string S(const QString& Text) {
  QByteArray Bytes = Text.toLatin1();
  return std::string(Bytes.constData(), static_cast<size_t>(Bytes.size()));
}
// Only the CR LF pair is turned into a single LF: "a\r\nb" shows as "a\nb", and a lone "\r" stays
// as it is.
QString Shown(const std::string& Text) { return Q(Text).replace("\r\n", "\n"); }

// SetText and SetPath both end here, so every line edit on the pages is shown through this one
// compare-then-block step.
void SetShown(QLineEdit* Edit, const QString& Wanted) {
  if (Edit->text() == Wanted) return;
  QSignalBlocker Block(Edit);
  Edit->setText(Wanted);
  if (!Edit->hasFocus()) Edit->setCursorPosition(0);  // a long path shows from its start
}

void SetText(QLineEdit* Edit, const std::string& Text) { SetShown(Edit, Q(Text)); }
void SetPath(QLineEdit* Edit, const std::string& Path) { SetShown(Edit, PathText(Path)); }

void SetIndex(QComboBox* Box, int Index) {
  if (Box->currentIndex() == Index) return;
  QSignalBlocker Block(Box);
  Box->setCurrentIndex(Index);
}

void SetChecked(QAbstractButton* Button, bool Checked) {
  if (Button->isChecked() == Checked) return;
  QSignalBlocker Block(Button);
  Button->setChecked(Checked);
}

// The box is rebuilt only when the wanted list differs from the present items in text or order.
// clear() empties an editable box's text as well, so that text is saved first and put back
// afterwards. Example: present {"A","B"}, wanted {"A","B","C"} with "Nightly" typed in the box:
// the box is cleared, refilled with three items, and shows "Nightly" again.
void SetItems(QComboBox* Box, const std::vector<std::string>& Items) {
  QStringList Wanted;
  for (const std::string& Item : Items) Wanted << Q(Item);
  QStringList Present;
  for (int Index = 0; Index < Box->count(); ++Index) Present << Box->itemText(Index);
  if (Present == Wanted) return;
  QSignalBlocker Block(Box);
  QString Text = Box->currentText();
  Box->clear();
  Box->addItems(Wanted);
  if (Box->isEditable()) Box->setEditText(Text);
}

// findText with MatchFixedString ignores case, so the exact comparison also requires matching case
// before an item is chosen. With text "backup" and an item "Backup", the index stays where it is.
// The edit text is set last in every case, so the box shows Text even when no item matches.
void SetEditText(QComboBox* Box, const std::string& Text) {
  if (Box->currentText() == Q(Text)) return;
  QSignalBlocker Block(Box);
  int Index = Box->findText(Q(Text), Qt::MatchFixedString);
  if (Index >= 0 && Box->itemText(Index) == Q(Text)) Box->setCurrentIndex(Index);
  Box->setEditText(Q(Text));
}

QLineEdit* Edit(const char* Name, int MaxLength) {
  auto* Box = Named(new QLineEdit, Name);
  Box->setMaxLength(MaxLength);
  return Box;
}

QComboBox* List(const char* Name, const std::vector<std::string>& Items) {
  auto* Box = Named(new QComboBox, Name);
  for (const std::string& Item : Items) Box->addItem(Q(Item));
  return Box;
}

// NoInsert means typed names never become items; the list changes only through SetItems. Removing
// the completer stops typing from being completed into an existing name.
QComboBox* EditableList(const char* Name, int MaxLength) {
  auto* Box = Named(new QComboBox, Name);
  Box->setEditable(true);
  Box->setInsertPolicy(QComboBox::NoInsert);
  Box->lineEdit()->setMaxLength(MaxLength);
  Box->setCompleter(nullptr);
  return Box;
}

QCheckBox* Check(const char* Name, const char* Caption) { return Named(new QCheckBox(Caption), Name); }

QPushButton* Button(const char* Name, const char* Caption) {
  auto* Pressed = Named(new QPushButton(Caption), Name);
  Pressed->setAutoDefault(false);  // Enter ends an entry; it never closes the dialog
  return Pressed;
}

// With a buddy, the caption's mnemonic moves focus to that control.
QLabel* Label(const char* Caption, QWidget* Buddy) {
  auto* Shown = new QLabel(Caption);
  if (Buddy) Shown->setBuddy(Buddy);
  return Shown;
}

// The margins are set on the layout before the group box takes it over.
QGroupBox* Group(const char* Caption, QLayout* Layout) {
  auto* Box = new QGroupBox(Caption);
  Layout->setContentsMargins(6, 3, 6, 4);
  Box->setLayout(Layout);
  return Box;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> Widgets, bool Stretch) {
  auto* Layout = new QHBoxLayout;
  Layout->setSpacing(4);
  for (QWidget* Widget : Widgets) Layout->addWidget(Widget);
  if (Stretch) Layout->addStretch();
  return Layout;
}

}  // namespace ConfigControls
