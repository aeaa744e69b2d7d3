/*
 * Keeps the console's view, grid, selection, spy-button, node-command and help state, and turns
 * the operator's presses into calls on the controller (FServer) and on the process's NodeSpy. Most
 * changes end in Changed(), so the window redraws through OnChanged. Grid rows count from the top
 * while slots count down: row r is slot FRowCount - r, so slot 0 never has a row. Node commands
 * remember the slot and the connection serial taken at the right-click, so they act only while
 * that same connection still holds the node. With no controller, only the rules and the spy's
 * session labels work.
 */
#include "core/OperatorConsole.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <map>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "session/Session.h"
#include "spy/NodeSpy.h"

TOperatorConsole::TOperatorConsole(TXARN* Server) : FServer(Server) {}

// ---- Views --------------------------------------------------------------------

void TOperatorConsole::ShowView(TConsoleView View) {
  // While off line, ViewEnabled lets only the Log through; a refused view changes nothing and does
  // not redraw.
  if (!ViewEnabled(View)) return;
  FView = View;
  // The Stats view asks the controller for a fresh report before the window redraws.
  if (View == cvStats && FServer) FServer->StatsReport(0);
  Changed();
}

void TOperatorConsole::ServingChanged(bool Online) {
  // The same serving state again only redraws, keeping whatever view the operator chose.
  if (Online == FServing) {
    Changed();
    return;
  }
  // FServing must change first: ShowView(cvGrid) would be refused while it is still false.
  FServing = Online;
  ShowView(Online ? cvGrid : cvLog);
}

// ---- The node grid ------------------------------------------------------------

void TOperatorConsole::BuildGrid() {
  // Rows follow Config.NodeMax as it is now; the selection, scroll, spy button and pending node
  // commands reset because old rows may now stand for other slots.
  FRowCount = Config.NodeMax;
  FTopRow = 0;
  FSelectedRow = 0;
  FScrollPosition = 0;
  FSpyDown = false;
  FSpyVisible = false;
  FNodeCommands = {};
  FCommandSlot = 0;
  FCommandSerial = 0;
  Changed();
}

// Page Up puts the top 7 rows above Position (10 gives 3, 4 gives 0). Page Down with NodeMax 20
// and Position 15: 8 + 14 = 22 > 20, so the top is 20 - 14 = 6. Otherwise, from TopRow 0 a
// Position of 16 (past 0 + 13) gives a top of 3.
int TOperatorConsole::ScrolledTopRow(TScrollCode Code, int Position, int TopRow, int NodeMax) {
  switch (Code) {
    case scPageUp:
      return std::max(0, Position - 7);
    case scPageDown:
      return std::max(0, NodeMax < std::max(0, Position - 7) + VisibleRows ? NodeMax - VisibleRows : Position - 7);
    case scEndScroll:
      return TopRow;
    default:
      if (Position > TopRow + LargeStep) return Position - LargeStep;
      if (Position < TopRow) return Position;
      return TopRow;
  }
}

void TOperatorConsole::Scroll(TScrollCode Code, int Position) {
  // An empty grid returns before std::clamp, whose upper bound would otherwise be -1.
  if (Code == scEndScroll || FRowCount == 0) return;
  Position = std::clamp(Position, 0, FRowCount - 1);
  FTopRow = ScrolledTopRow(Code, Position, FTopRow, FRowCount);
  FSelectedRow = Position;
  FScrollPosition = Position;
  // The newly selected node decides the spy button.
  UpdateSpyButton();
  Changed();
}

void TOperatorConsole::MoveSelection(int Row) {
  if (FRowCount == 0) return;
  Row = std::clamp(Row, 0, FRowCount - 1);
  // A page key last pressed in the grid makes the move a page scroll; otherwise the direction
  // relative to the current selection picks a line scroll.
  TScrollCode Code = FLastGridKey == VK_PRIOR  ? scPageUp
                     : FLastGridKey == VK_NEXT ? scPageDown
                     : Row < FSelectedRow      ? scLineUp
                                               : scLineDown;
  Scroll(Code, Row);
}

void TOperatorConsole::PressRow(int Row, TGridColumn Column, bool RightButton) {
  SetHelpContext(ContextOfColumn(Column));
  // The help context follows any column, but only the Node, Mode and Lights columns select a row.
  if (Column != gcNode && Column != gcMode && Column != gcLights) return;
  if (Row < 0 || Row >= FRowCount) return;
  MoveSelection(Row);
  if (!RightButton) return;
  int Slot = SlotOfRow(Row);
  bool InUse = NodeInUse(Slot);
  std::string Address = InUse ? SessionAt(Slot)->CallerAddress : "";
  FCommandSlot = Slot;
  // A free node stores serial 0, which CommandSession treats as having no target.
  FCommandSerial = InUse ? SessionAt(Slot)->Serial : 0;
  FNodeCommands =
      NodeCommandRules(InUse, Address, Config.BannedDomains.Matches(Address), InUse && WatchedSlot() == Slot);
  // A process without a spy window never offers Spy, whatever the rules say.
  if (!SpyAvailable()) FNodeCommands.Spy = false;
  Changed();
}

// ---- Node commands --------------------------------------------------------------

TNodeCommands TOperatorConsole::NodeCommandRules(bool InUse, const std::string& Address, bool Banned, bool Watched) {
  // In use, with an empty address, on the watched node: {true, false, false}.
  if (!InUse) return {};
  return {true, !Address.empty() && !Banned, !Watched};
}

TSession* TOperatorConsole::CommandSession() const {
  if (FCommandSerial == 0 || !NodeInUse(FCommandSlot)) return nullptr;
  TSession* Session = SessionAt(FCommandSlot);
  // A caller who took the node after the press has another serial, so the command leaves him
  // alone.
  return Session->Serial == FCommandSerial ? Session : nullptr;
}

void TOperatorConsole::DisconnectUser() {
  TSession* Session = CommandSession();
  if (!Session) return;
  // The caller sees the notice before the connection closes.
  Session->Write("Disconnected...");
  Session->Close();
}

void TOperatorConsole::BanUserIP() {
  TSession* Session = CommandSession();
  if (!Session) return;
  const std::string Address = Session->CallerAddress;
  // An address the list already bans is not added twice.
  if (Address.empty() || Config.BannedDomains.Matches(Address)) return;
  // The exact address is banned and saved as the "Banned" list; Ban then turns off so the menu
  // cannot add it again.
  Config.BannedDomains.Entries.push_back(Address);
  SaveDomainList(Config.BannedDomains, "Banned");
  FNodeCommands.Ban = false;
  Changed();
}

void TOperatorConsole::SpyOnNode() {
  int Slot = SlotOfRow(FSelectedRow);
  if (!NodeInUse(Slot) || !SpyAvailable()) return;
  // A spy already watching is stopped before the new slot opens.
  if (FSpyDown) NodeSpy->StopSpy();
  FSpyDown = true;
  StartSpy(Slot);
  UpdateSpyButton();
}

// ---- Lights and the spy button ------------------------------------------------------

int TOperatorConsole::LightPicture(bool InUse, uint8_t LightState, uint8_t Kind, bool Watched) {
  if (!InUse) return lsOff;
  // An administrator's node adds 4, so an admin in game shows 6 and a watched player shows 3; a
  // LightState other than 1 or 2 shows Base + lsOff.
  int Base = Kind == skAdmin ? 4 : 0;
  if (Watched) return Base + lsWatched;
  if (LightState == 1) return Base + lsOnLine;
  if (LightState == 2) return Base + lsInGame;
  return Base + lsOff;
}

// With a controller, the labels come from its node row; without one, from the session, with an
// empty mode.
void TOperatorConsole::StartSpy(int Slot) {
  // The window's labels as the node grid shows them.
  if (FServer)
    NodeSpy->StartSpy(Slot, FServer->NodeUserName(Slot), FServer->NodeRow(Slot).Mode);
  else
    NodeSpy->StartSpy(Slot, SessionAt(Slot)->UserName(), "");
}

bool TOperatorConsole::SpyAvailable() { return NodeSpy != nullptr; }

// 0 means no node, since slots run from 1 to FRowCount.
int TOperatorConsole::WatchedSlot() { return NodeSpy ? NodeSpy->WatchedSlot() : 0; }

bool TOperatorConsole::RowInUse(int Row) const { return NodeInUse(SlotOfRow(Row)); }

int TOperatorConsole::RowLight(int Row) const {
  int Slot = SlotOfRow(Row);
  if (!NodeInUse(Slot)) return lsOff;
  TSession* Session = SessionAt(Slot);
  return LightPicture(true, Session->LightState, Session->Kind, WatchedSlot() == Slot);
}

void TOperatorConsole::UpdateSpyButton() {
  int Selected = SlotOfRow(FSelectedRow);
  // While down, the button shows only on the watched node's row; once the watched caller has gone,
  // it pops up and the ordinary rule applies.
  if (FSpyDown) {
    int Watched = WatchedSlot();
    if (Watched && NodeInUse(Watched)) {
      FSpyVisible = Selected == Watched;
      Changed();
      return;
    }
    FSpyDown = false;  // the watched caller has gone
  }
  FSpyVisible = SpyAvailable() && FRowCount > 0 && NodeInUse(Selected);
  Changed();
}

void TOperatorConsole::PressSpyButton(bool Down) {
  // Pressing on a free node, or with no spy window, leaves the button up.
  if (Down) {
    int Slot = SlotOfRow(FSelectedRow);
    if (!SpyAvailable() || !NodeInUse(Slot)) return;
    FSpyDown = true;
    StartSpy(Slot);
  } else {
    FSpyDown = false;
    if (NodeSpy) NodeSpy->StopSpy();
  }
  UpdateSpyButton();
}

// ---- Context help ---------------------------------------------------------------------

int TOperatorConsole::ContextOf(const std::string& ControlName) {
  namespace H = HelpContexts;
  // An unknown control name gives 0, which WhatsThis and DropHelpPicture treat as having no topic.
  static const std::map<std::string, int> Contexts{
      {"bStartServer", H::StartServer},
      {"sbStats", H::Stats},
      {"cbDisableLogins", H::DisableLogins},
      {"bConfigure", H::Configure},
      {"bExit", H::Exit},
      {"bAlienManager", H::AlienManager},
      {"bCommandCenter", H::CommandCenter},
      {"bShutdownNow", H::ShutdownNow},
      {"bAbortShutdown", H::AbortShutdown},
      {"sbSpy", H::SpyButton},
      {"imgLogo", H::Logo},
      {"imgLogoDark", H::Logo},
      {"imgSmall", H::Logo},
      {"sbLog", H::Log},
      {"sbGrid", H::Grid},
  };
  auto It = Contexts.find(ControlName);
  return It == Contexts.end() ? 0 : It->second;
}

int TOperatorConsole::ContextOfColumn(TGridColumn Column) {
  using namespace HelpContexts;
  static const int Contexts[] = {NodeColumn, ModeColumn, LightsColumn, UserColumn, StatusColumn, AddressColumn};
  // Columns index the table in enum order; any other value gives 0.
  return Column >= gcNode && Column <= gcAddress ? Contexts[Column] : 0;
}

void TOperatorConsole::WhatsThis() {
  if (FHelpContext != 0 && OnHelpPopup) OnHelpPopup(FHelpContext);
}

void TOperatorConsole::ReleaseHelpPicture() {
  FHelpPressed = false;
  // Releasing the picture is what starts the drag.
  FHelpDragging = true;
  Changed();
}

bool TOperatorConsole::DropHelpPicture(int Context) {
  // The drag ends on every drop, even when the target has no topic.
  FHelpDragging = false;
  Changed();
  if (Context == 0) return false;
  if (OnHelpPopup) OnHelpPopup(Context);
  return true;
}

// ---- Disable Logins and the tray menu ----------------------------------------------------

bool TOperatorConsole::DisableLogins() const { return FServer && FServer->DisableLogins; }

void TOperatorConsole::SetDisableLogins(bool Disabled) {
  if (!FServer) return;
  // The switch lives on the controller, so the check box and the menu item always read one value.
  FServer->DisableLogins = Disabled;
  FServer->SetStatus(Disabled ? "Logins disabled" : "Logins enabled");
  Changed();
}

TTrayMenuState TOperatorConsole::TaskMenu() const {
  TTrayMenuState State;
  State.ServerOnline = FServer && FServer->Online();
  State.LoginsEnabled = !DisableLogins();
  // The Status submenu is enabled only while serving.
  State.StatusEnabled = State.ServerOnline;
  State.ServiceItems = FTrayServiceItems;
  return State;
}

void TOperatorConsole::TrayServerOnline(bool Checked) {
  if (!FServer) return;
  // Going off line rings a bell and warns callers before toggling; a click that matches the
  // current state does nothing.
  if (!Checked && FServer->Online()) {
    FServer->Broadcast("\aThe server is shutting down.");
    FServer->ToggleServer();
  } else if (Checked && !FServer->Online()) {
    FServer->StartStop();
  }
}

void TOperatorConsole::TrayLoginsEnabled() { SetDisableLogins(!DisableLogins()); }

void TOperatorConsole::TrayMenuKind(bool Full) {
  // Outside service mode, the items stay as they are and only a redraw follows.
  if (Config.AsService) FTrayServiceItems = Full;
  Changed();
}

int TOperatorConsole::DisplayBitsPerPixel() {
  QScreen* Screen = QGuiApplication::primaryScreen();
  // With no screen, 32 bits means light set 0 and the full layout.
  return Screen ? Screen->depth() : 32;
}

// ---- Configure ----------------------------------------------------------------------------

void TOperatorConsole::Configure() {
  // Without a controller, Configure does nothing.
  if (FServer) FServer->Configure(ShowConfigDialog);
}
