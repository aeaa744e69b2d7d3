/*
 * Attaches context help to widgets and holds the configuration dialog's table of help numbers.
 * GiveHelpContext stores the number as a dynamic property on the widget. It also gives the widget
 * a custom right-button menu whose one action reads that property when chosen and passes it to the
 * handler. HelpContextOf reads the number back. ConfigHelpContexts maps control object names to
 * numbers.
 */
#include "config/ContextHelp.h"

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <QWidget>

namespace {
// The one property name is shared by the writer and the reader, so both must use this constant.
const char* const HelpContextProperty = "helpContext";
}  // namespace

void GiveHelpContext(QWidget* Control, int Context, const THelpHandler* Handler) {
  // A null control or context 0 attaches nothing, and HelpContextOf then gives 0 for that control.
  if (!Control || Context == 0) return;
  Control->setProperty(HelpContextProperty, Context);
  // The menu is parented to the control, so it is deleted along with it.
  auto* Menu = new QMenu(Control);
  Menu->setObjectName("pmWhatsThis");
  QAction* WhatsThis = Menu->addAction("&What's This?");
  WhatsThis->setObjectName("miWhatsThis");
  // The number and the handler are both read when the item is chosen. A handler assigned later is
  // used, and a null pointer, an empty handler or a cleared property does nothing.
  QObject::connect(WhatsThis, &QAction::triggered, Control, [Control, Handler] {
    int Shown = HelpContextOf(Control);
    if (Handler && *Handler && Shown != 0) (*Handler)(Shown);
  });
  // With CustomContextMenu, the widget emits customContextMenuRequested with a widget-local point.
  // mapToGlobal turns it into a screen point for popup.
  Control->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(Control, &QWidget::customContextMenuRequested, Menu,
                   [Control, Menu](const QPoint& At) { Menu->popup(Control->mapToGlobal(At)); });
}

// An unset property gives an invalid QVariant, whose toInt is 0, which is the same as "no help".
int HelpContextOf(const QWidget* Control) { return Control ? Control->property(HelpContextProperty).toInt() : 0; }

// Built once on first call and returned by reference. Several controls share a number: eIP1 to
// eIP4 all use 204, and both protocol boxes use 208.
const std::vector<TControlHelp>& ConfigHelpContexts() {
  static const std::vector<TControlHelp> Contexts{
      // Server page
      {"eServerRoot", 201},
      {"cbPriority", 202},
      {"cbAddrMode", 203},
      {"eIP1", 204},
      {"eIP2", 204},
      {"eIP3", 204},
      {"eIP4", 204},
      {"eNameAddr", 205},
      {"cbLocal", 206},
      {"cbGamePort", 207},
      {"cbGameProtocol", 208},
      {"cbAdminPort", 209},
      {"cbAdminProtocol", 208},
      {"cbLockAdmin", 210},
      {"eAdminPassword", 210},
      {"cbLockLocalAdmin", 211},
      {"rbRLoginFirst", 212},
      {"rbRLoginSecond", 212},
      {"eTotalConnections", 213},
      {"meSince", 213},
      {"cbStartupMode", 214},
      {"cbMinimized", 215},
      {"cbAutorun", 216},
      {"cbShowIcon", 217},
      {"cbIconAdminOnly", 217},
      // Settings page
      {"eNodeMax", 220},
      {"eTimeout", 221},
      {"cbUpkeepTime", 222},
      {"cbUpkeepAmPm", 222},
      {"cbUpkeepShow", 222},
      {"eIntroMenu", 223},
      {"cbDefIntro", 223},
      {"eDescMenu", 224},
      {"cbDefDesc", 224},
      {"tbMonitor", 225},
      {"cbLog", 226},
      {"rbLogAppend", 226},
      {"rbLogNew", 226},
      {"cbCycleAliens", 227},
      {"cbCycleServer", 228},
      {"cbLimitIP", 229},
      {"cbRequireLoginName", 230},
      // Games page
      {"lbGames", 240},
      {"bNewGame", 241},
      {"bDeleteGame", 242},
      {"eTitle", 243},
      {"eDirectory", 244},
      {"cbInactive", 245},
      {"cbLetter", 246},
      {"eDescription", 247},
      {"bDescFile", 247},
      {"eGamePassword", 248},
      // IP Lists page
      {"lbGameDomains", 250},
      {"lbAdminDomains", 250},
      {"lbBannedDomains", 251},
      {"lbTrustedProxies", 255},
      {"cbGDomLocal", 252},
      {"cbADomLocal", 252},
      {"bAddIP", 253},
      {"bDeleteIP", 254},
      // Scheduler page
      {"cbTasks", 260},
      {"bAddTask", 261},
      {"bDeleteTask", 262},
      {"eTask", 263},
      {"bBrowse", 263},
      {"eCommand", 264},
      {"cbMode", 265},
      {"cbDay", 265},
      {"cbHour", 265},
      {"cbMinute", 265},
      {"cbAmPm", 265},
      {"cbActive", 266},
      {"cbDisableServer", 267},
      {"cbDelay", 268},
      {"mMessage", 269},
      // The buttons below the pages
      {"bOK", 270},
      {"bCancel", 271},
  };
  return Contexts;
}
