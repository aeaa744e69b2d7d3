#include "core/Main.h"

#include <QCoreApplication>

#include "config/RegCfig.h"

TXARN::TXARN() {
  FWindow = std::make_unique<TWindow>("TXARN", [this](UINT Msg, WPARAM w, LPARAM l) { return WindowProc(Msg, w, l); },
                                      true);
  Init();
}

TXARN::~TXARN() { Deinit(); }

void TXARN::Init() {
  FFirstRun = CreateLists();
  LoadSettings();
}

void TXARN::Deinit() {
  FreeLists();
  WriteSetting("TotalConnections", std::to_string(Config.TotalConnections));
}

void TXARN::OnRun() {}

void TXARN::ExitProgram() { QCoreApplication::quit(); }

LRESULT TXARN::WindowProc(UINT Msg, WPARAM, LPARAM) {
  switch (Msg) {
    case WM_CLOSE_SERVER:
      ExitProgram();
      return 0;
    case WM_SHOW_SERVER:
      return 0;
    default:
      return 0;
  }
}
