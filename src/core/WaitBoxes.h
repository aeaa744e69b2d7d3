#pragma once
// The two small boxes of stopping and starting: "Unable to start server",
// shown while a failed start is retried, and "Server shutdown in process",
// shown while callers are let go. Views of the controller's state.

#include <QDialog>

class TXARN;

class TfCycleServer : public QDialog {
 public:
  TfCycleServer(TXARN& Server, QWidget* Parent = nullptr);

 protected:
  void reject() override;  // Cancel, Escape, the title bar's close
  void showEvent(QShowEvent* Event) override;

 private:
  TXARN& FServer;
};

class TfShutdownServer : public QDialog {
 public:
  explicit TfShutdownServer(QWidget* Parent = nullptr);

 protected:
  void reject() override {}  // it goes when the last caller has gone
  void showEvent(QShowEvent* Event) override;
};
