#pragma once
// The About box: the product's title and the program's version.

#include <QDialog>

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* Parent = nullptr);
};
