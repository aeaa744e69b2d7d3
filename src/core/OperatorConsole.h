#pragma once
// The state and rules of the operator's console (the main window): which view
// shows, the node grid's rows, selection and scrolling, the node lights, the
// spy button, the node commands and when they are enabled, the current help
// context, the Disable Logins switch and the tray menu. The controller owns
// one; MainForm shows it and forwards the operator's clicks to it.

#include <cstdint>
#include <functional>
#include <string>

class TSession;
class TXARN;

enum TConsoleView { cvLog, cvGrid, cvStats };

// The node grid's columns, left to right.
enum TGridColumn { gcNode, gcMode, gcLights, gcUser, gcStatus, gcAddress };

// How a scroll of the node grid came about.
enum TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };

// Key codes the grid remembers (the last key pressed in its Mode column).
constexpr uint16_t VK_PRIOR = 0x21;  // Page Up
constexpr uint16_t VK_NEXT = 0x22;   // Page Down

// The node light pictures: state (0 off, 1 on line, 2 in game, 3 watched)
// plus 4 for an administrator's node.
enum TLightState { lsOff = 0, lsOnLine = 1, lsInGame = 2, lsWatched = 3 };

struct TNodeCommands {
  bool Disconnect = false;
  bool Ban = false;
  bool Spy = false;
  bool operator==(const TNodeCommands&) const = default;
};

struct TTrayMenuState {
  bool ServerOnline = false;   // check of "Server Online"
  bool LoginsEnabled = false;  // check of "Logins Enabled"
  bool StatusEnabled = false;  // the "Status" submenu
  bool ServiceItems = true;    // "View XARN", "Close XARN" and the separator before them
};

// Help context numbers of the console's controls (and of the delay dialog's).
namespace HelpContexts {
constexpr int StartServer = 38, Stats = 39, DisableLogins = 40, Configure = 41, Exit = 43, AlienManager = 44,
              CommandCenter = 45, ShutdownNow = 47, AbortShutdown = 48, SpyButton = 68, Logo = 93, Log = 96, Grid = 97,
              NodeColumn = 98, ModeColumn = 99, LightsColumn = 100, UserColumn = 101, StatusColumn = 102,
              AddressColumn = 103;
constexpr int Immediately = 86, DelayMinutes = 87, ShutdownMessage = 88, BeginShutdown = 89, CancelShutdown = 90;
}  // namespace HelpContexts

class TOperatorConsole {
 public:
  // The grid shows this many rows at a time; from ScrollBarFrom nodes on it has a scroll bar.
  static constexpr int VisibleRows = 14;
  static constexpr int ScrollBarFrom = 15;
  static constexpr int LargeStep = 13;

  // Server: the controller whose commands the console gives (none in tests of the rules alone).
  explicit TOperatorConsole(TXARN* Server = nullptr);

  // ---- Views: Log, Grid (over the Log) or Stats.
  TConsoleView View() const { return FView; }
  void ShowView(TConsoleView View);
  bool ViewEnabled(TConsoleView View) const { return View == cvLog || FServing; }
  // Serving enables the Grid and Stats views and shows the Grid; going off line shows the Log.
  void ServingChanged(bool Online);
  bool Serving() const { return FServing; }
  bool LogVisible() const { return FView != cvStats; }
  bool GridVisible() const { return FView == cvGrid; }
  bool StatsVisible() const { return FView == cvStats; }
  bool StatusLineVisible() const { return FView != cvStats; }
  bool RefreshStatsVisible() const { return FView == cvStats; }

  // ---- The node grid, for NodeMax nodes; row r shows node r + 1, slot NodeMax - r.
  void BuildGrid();
  int RowCount() const { return FRowCount; }
  int SlotOfRow(int Row) const { return FRowCount - Row; }
  int RowOfSlot(int Slot) const { return FRowCount - Slot; }
  bool ScrollBarShown() const { return FRowCount >= ScrollBarFrom; }
  int ScrollPosition() const { return FScrollPosition; }
  int TopRow() const { return FTopRow; }
  int SelectedRow() const { return FSelectedRow; }
  // The top row after a scroll to Position (a row) from TopRow.
  static int ScrolledTopRow(TScrollCode Code, int Position, int TopRow, int NodeMax);
  void Scroll(TScrollCode Code, int Position);
  // A mouse press on a row; the right button also takes the column's help
  // context and sets which node commands are enabled for the row.
  void PressRow(int Row, TGridColumn Column, bool RightButton);
  // A key pressed in the grid (remembered for the next selection move).
  void KeyInGrid(uint16_t Key) { FLastGridKey = Key; }
  // The selection moved to Row by the keyboard or a press.
  void MoveSelection(int Row);

  // ---- Node commands on the caller of the row last pressed with the right
  // button: when he has gone since, they leave his node's next caller alone.
  TNodeCommands NodeCommands() const { return FNodeCommands; }
  static TNodeCommands NodeCommandRules(bool InUse, const std::string& Address, bool Banned, bool Watched);
  void DisconnectUser();
  void BanUserIP();
  void SpyOnNode();

  // ---- Lights: picture 0..7 of the row's node, and which set of eight the
  // display's colour depth takes (0 above 8 bits per pixel, 8 otherwise).
  static int LightPicture(bool InUse, uint8_t LightState, uint8_t Kind, bool Watched);
  int RowLight(int Row) const;
  bool RowInUse(int Row) const;
  static int LightSet(int BitsPerPixel) { return BitsPerPixel > 8 ? 0 : 8; }

  // ---- The spy button above the lights, and the spy window behind it (the
  // process's TNodeSpy, when there is one).
  static bool SpyAvailable();
  // The slot the spy window watches; 0 for none.
  static int WatchedSlot();
  bool SpyButtonDown() const { return FSpyDown; }
  bool SpyButtonVisible() const { return FSpyVisible; }
  // Also when the spy window starts or stops watching.
  void UpdateSpyButton();
  void PressSpyButton(bool Down);

  // ---- Context help.
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int Context) { FHelpContext = Context; }
  // The help context of a control by its component name (0: none).
  static int ContextOf(const std::string& ControlName);
  static int ContextOfColumn(TGridColumn Column);
  // "What's This?": the topic of the current context.
  void WhatsThis();
  // The help picture: pressed, then released (dragging starts), then dropped.
  void PressHelpPicture() { FHelpPressed = true; }
  bool HelpPicturePressed() const { return FHelpPressed; }
  void ReleaseHelpPicture();
  bool HelpDragging() const { return FHelpDragging; }
  // Dropped on a control of this context; false when it has no topic.
  bool DropHelpPicture(int Context);
  void CancelHelpDrag() { FHelpDragging = false; }
  // A topic to show as a popup.
  std::function<void(int Context)> OnHelpPopup;

  // ---- Disable Logins (check box and menu item show one switch).
  bool DisableLogins() const;
  void SetDisableLogins(bool Disabled);

  // ---- The tray menu.
  TTrayMenuState TaskMenu() const;
  // "Server Online" clicked: its check is now Checked.
  void TrayServerOnline(bool Checked);
  void TrayLoginsEnabled();
  // WM_TRAY_FULL (true) or WM_TRAY_LIMITED (false): in service mode the
  // window's own items show or hide.
  void TrayMenuKind(bool Full);

  // ---- Layout: a display of at most 4 bits per pixel gets the compact layout
  // without logos; otherwise the bright logo shows while serving.
  static bool CompactLayout(int BitsPerPixel) { return BitsPerPixel <= 4; }
  // Of the primary screen; 32 without one.
  static int DisplayBitsPerPixel();
  bool Compact = false;
  bool BrightLogo() const { return !Compact && FServing; }
  bool DarkLogo() const { return !Compact && !FServing; }

  // ---- Configure: the controller's command, with the configuration dialog
  // that ShowConfigDialog shows modally (the window provides it).
  std::function<void()> ShowConfigDialog;
  void Configure();

  // Something the window shows changed.
  std::function<void()> OnChanged;
  void Changed() const {
    if (OnChanged) OnChanged();
  }

 private:
  TXARN* FServer;
  TConsoleView FView = cvLog;
  bool FServing = false;
  int FRowCount = 0;
  int FTopRow = 0;
  int FSelectedRow = 0;
  int FScrollPosition = 0;
  uint16_t FLastGridKey = 0;
  TNodeCommands FNodeCommands;
  // The caller the node commands are for: his slot and his connection's serial.
  int FCommandSlot = 0;
  uint64_t FCommandSerial = 0;
  TSession* CommandSession() const;
  // Opens the spy on that slot's node.
  void StartSpy(int Slot);
  bool FSpyDown = false;
  bool FSpyVisible = false;
  int FHelpContext = 0;
  bool FHelpPressed = false;
  bool FHelpDragging = false;
  bool FTrayServiceItems = true;
};
