#pragma once
// The delay dialog, "Shut Down Vantrel Game Server": how long callers are
// warned and what they are told. A view of the controller's TShutdownDelay;
// its buttons and edits go to that, and it shows and hides as that says.

#include <QDialog>
#include <functional>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TShutdownDelay;

class TDelayForm : public QDialog {
 public:
  TDelayForm(TShutdownDelay& Delay, QWidget* Parent = nullptr);
  ~TDelayForm() override;

  // Follows the dialog's state: shown or hidden, the choice, the text, the panel.
  void ShowState();

  // "What's This?" on a control: its help context, for the owner to show.
  std::function<void(int Context)> OnHelpPopup;

 protected:
  void reject() override;  // Escape and the title bar's close: Cancel
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  TShutdownDelay& FDelay;
  QButtonGroup* FChoices;
  QRadioButton* FRadios[5];
  QPlainTextEdit* FMessage;
  QLabel* FPanel;
  QPushButton* FBegin;
  QPushButton* FCancel;
  bool FShowing = false;  // while the view itself writes into its controls
  bool FEditing = false;  // while the operator's edit reaches the dialog
};
