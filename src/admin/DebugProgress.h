#pragma once
// The archive dialog: lists the files of an export or the entries of an
// import (the game's own files always, the server's global files as the
// operator checks them), then runs the work with a progress bar and a status
// line. The work itself is TGameArchive's.

#include <QDialog>
#include <string>

#include "admin/Compress.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class TGameArchive;
class TKXProgressBar;

class TDebugProgress : public QDialog, public TProgressSink {
 public:
  static constexpr const char* DefaultCaption = "Archive Progress";
  TDebugProgress(TGameArchive& Archive, QWidget* Parent = nullptr);
  ~TDebugProgress() override;

  // The work's reports; each repaints at once, as the work holds the main thread.
  void SetMax(int64_t Max) override;
  void SetPosition(int64_t Position) override;
  void SetStatus(const std::string& Text) override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void reject() override;

 private:
  void Prepare();
  void Go();
  void ItemChanged(QListWidgetItem* Item);
  void Error();

  TGameArchive& FArchive;
  QListWidget* FLocal;
  QListWidget* FGlobal;
  TKXProgressBar* FProgress;
  QLabel* FStatus;
  QPushButton* FGo;
  QPushButton* FCancel;
  bool FOpened = false;
  bool FRunning = false;
};
