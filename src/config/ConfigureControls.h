#pragma once
// The small pieces every page of the configuration dialog is built from:
// settings pass through the window as bytes, controls are made with their
// component names, and a control shown anew keeps its signals quiet so that
// showing never counts as an entry.

#include <QString>
#include <initializer_list>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ConfigControls {

// Settings hold bytes; they pass through the window unchanged.
QString Q(const std::string& Text);
std::string S(const QString& Text);
// The system's texts break lines with CR LF.
QString Shown(const std::string& Text);

// Showing a value without it counting as an entry.
void SetShown(QLineEdit* Edit, const QString& Wanted);
void SetText(QLineEdit* Edit, const std::string& Text);
void SetPath(QLineEdit* Edit, const std::string& Path);
void SetIndex(QComboBox* Box, int Index);
void SetChecked(QAbstractButton* Button, bool Checked);
void SetItems(QComboBox* Box, const std::vector<std::string>& Items);
void SetEditText(QComboBox* Box, const std::string& Text);

template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(Name);
  return Widget;
}

QLineEdit* Edit(const char* Name, int MaxLength);
QComboBox* List(const char* Name, const std::vector<std::string>& Items);
QComboBox* EditableList(const char* Name, int MaxLength);
QCheckBox* Check(const char* Name, const char* Caption);
QPushButton* Button(const char* Name, const char* Caption);
QLabel* Label(const char* Caption, QWidget* Buddy = nullptr);
QGroupBox* Group(const char* Caption, QLayout* Layout);
// A row of widgets, optionally ending in a stretch.
QHBoxLayout* Row(std::initializer_list<QWidget*> Widgets, bool Stretch = true);

}  // namespace ConfigControls
