#pragma once
// The operator's spy on one node: which node is watched, the copy of what
// its caller is sent (the session's console spy hook feeds the terminal),
// the texts of the window's labels and its visible rows and pitch. The spy
// window (TANSIForm) shows this state and calls these commands. Main thread,
// except the hook, which runs on whichever thread sends to the caller.

#include <functional>
#include <memory>
#include <string>

#include "platform/Winsock.h"
#include "spy/ANSITerminal.h"

class TWindow;

// The scroll box of the spy window: its client size and scroll bars.
struct TSpyBox {
  int Width = 0;
  int Height = 0;
  bool HorizontalBar = false;
  bool VerticalBar = false;
};
// Sizes the scroll box around the 80 x 24 screen: as wide as the screen or
// the top panel, as high as the visible rows, never beyond the display less
// 40 pixels; a scroll bar (BarSize) is added where the screen does not fit.
TSpyBox SpyBoxSize(int CellWidth, int CellHeight, int VisibleRows, int PanelWidth, int DisplayWidth, int DisplayHeight,
                   int BarSize);

class TNodeSpy {
 public:
  static constexpr int MinRows = 4;
  static constexpr int MaxRows = 24;

  TNodeSpy();
  ~TNodeSpy();  // stops watching first
  TNodeSpy(const TNodeSpy&) = delete;
  TNodeSpy& operator=(const TNodeSpy&) = delete;

  // Watches the node on that slot: a fresh screen, the labels (the caller's
  // name and the node's mode as the server shows them), the window shown and
  // everything its caller is sent from now on copied here. A slot without a
  // caller is not watched.
  void StartSpy(int Slot, const std::string& CallerName, const std::string& Mode);
  // Stops watching and hides the window.
  void StopSpy();
  // The Close button or the window's close: as StopSpy.
  void Close() { StopSpy(); }

  // The watched node; 0 and none when no node is watched.
  int WatchedSlot() const { return FWatchedSlot; }
  SOCKET WatchedSocket() const { return FWatchedSocket; }

  // Labels: "Node " + node number, the caller's name, the node's game text.
  void SetCallerName(const std::string& Name);
  void SetGameText(const std::string& Text);
  const std::string& NodeText() const { return FNodeText; }
  const std::string& CallerName() const { return FCallerName; }
  const std::string& GameText() const { return FGameText; }

  // Rows the window shows, 4..24; what the box shows afterwards.
  int SetVisibleRows(int Rows);
  int VisibleRows() const { return FVisibleRows; }
  void SetPitch(int Pitch);
  int Pitch() const { return FPitch; }

  TANSITerminal& Terminal() { return FTerminal; }
  // What the session's hook calls: draws the bytes a caller is sent.
  void Feed(const uint8_t* Bytes, int Length);

  // Events, on the main thread.
  std::function<void()> OnShow;           // a watch began: show the window
  std::function<void()> OnHide;           // the watch ended: hide it
  std::function<void()> OnLabelsChanged;  // a label's text changed
  std::function<void()> OnLayoutChanged;  // visible rows or pitch changed
  std::function<void()> OnScreenChanged;  // the terminal has changes to copy
  // The watched node changed (the console's spy button and node lights).
  std::function<void()> OnWatchChanged;

 private:
  void Detach();
  void Raise(const std::function<void()>& Event);

  TANSITerminal FTerminal;
  std::unique_ptr<TWindow> FWindow;  // where a feeding thread tells the main thread about changes
  int FWatchedSlot = 0;
  SOCKET FWatchedSocket = 0;
  std::string FNodeText, FCallerName, FGameText;
  int FVisibleRows = MaxRows;
  int FPitch = 9;
};

// The process's spy while it exists.
extern TNodeSpy* NodeSpy;
