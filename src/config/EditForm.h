#pragma once
// The description editor's window: the file's text in a fixed-pitch area, a
// File menu with Save and Exit Editor, and the file's path as its caption.

#include <QDialog>

#include "config/Edit.h"

class QPlainTextEdit;

class TfEditForm : public QDialog {
 public:
  explicit TfEditForm(QWidget* Parent = nullptr);
  // False when the file can neither be made nor read.
  bool Open(const std::string& Path);
  TfEdit& Core() { return FCore; }
  QPlainTextEdit* TextArea() const { return FText; }

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void reject() override;  // Escape closes as Exit Editor does

 private:
  TfEdit FCore;
  QPlainTextEdit* FText;
};
