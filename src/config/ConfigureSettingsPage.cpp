/*
 * Builds the Settings page, connects its controls and redraws them from Config and FCore. It
 * follows the same build, connect, then show order as the other pages. Plain switches write their
 * Config field and stop there. Controls that change what else is enabled, such as the default-menu
 * boxes, the log switch and the monitor slider, also call ShowSettings. Node count and time-out go
 * through FCore when the box is left, and the box then shows FCore's returned text.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "config/ConfigureControls.h"
#include "config/ConfigureForm.h"
#include "config/WindowPaths.h"

// The Settings page: nodes, time-out, upkeep, menus, monitor, log and the
// server's switches.

using namespace ConfigControls;

// Grid rows: 0 holds nodes and the upkeep schedule, 1 the menus across both columns, 2 the monitor
// and the log, 3 the options across both columns. Row 4 stretches to take spare height.
QWidget* TConfigForm::BuildSettingsPage() {
  auto* Page = new QWidget;
  auto* Grid = new QGridLayout(Page);
  Grid->setContentsMargins(6, 6, 6, 6);
  Grid->setVerticalSpacing(2);

  FNodeMax = Edit("eNodeMax", 3);
  FNodeMax->setFixedWidth(40);
  FTimeout = Edit("eTimeout", 3);
  FTimeout->setFixedWidth(40);
  auto* Limits = new QGridLayout;
  Limits->addWidget(Label("Maximum Nodes", FNodeMax), 0, 0);
  Limits->addWidget(FNodeMax, 0, 1);
  Limits->addWidget(Label("Inactivity Timeout", FTimeout), 1, 0);
  Limits->addWidget(FTimeout, 1, 1);
  Limits->setColumnStretch(2, 1);
  Limits->setVerticalSpacing(2);
  Grid->addWidget(Group("Nodes", Limits), 0, 0);

  FUpkeepTime = List("cbUpkeepTime", UpkeepTimeItems());
  FUpkeepAmPm = List("cbUpkeepAmPm", {"Am", "Pm"});
  FUpkeepShow = Check("cbUpkeepShow", "Show");
  Grid->addWidget(Group("Upkeep Schedule", Row({FUpkeepTime, FUpkeepAmPm, FUpkeepShow})), 0, 1);

  FIntroMenu = Edit("eIntroMenu", 120);
  FDefIntro = Check("cbDefIntro", "Default");
  FDescMenu = Edit("eDescMenu", 120);
  FDefDesc = Check("cbDefDesc", "Default");
  auto* Menus = new QGridLayout;
  Menus->setVerticalSpacing(2);
  Menus->addWidget(Label("Startup Menu", FIntroMenu), 0, 0);
  Menus->addWidget(FIntroMenu, 0, 1);
  Menus->addWidget(FDefIntro, 0, 2);
  Menus->addWidget(Label("Description Menu", FDescMenu), 1, 0);
  Menus->addWidget(FDescMenu, 1, 1);
  Menus->addWidget(FDefDesc, 1, 2);
  Grid->addWidget(Group("Menus", Menus), 1, 0, 1, 2);

  // The range 0 to 9 gives ten notches. A page step of 1 means a click on the track moves one
  // notch.
  FMonitor = Named(new QSlider(Qt::Horizontal), "tbMonitor");
  FMonitor->setRange(0, 9);
  FMonitor->setPageStep(1);
  FMonitor->setTickPosition(QSlider::TicksBelow);
  // The label beside the slider shows FCore.MonitorLabel for the current position and is set in
  // ShowSettings.
  FMonitorLabel = Named(new QLabel, "lMonitor");
  FMonitorLabel->setMinimumWidth(44);
  auto* Monitor = new QHBoxLayout;
  Monitor->addWidget(FMonitor, 1);
  Monitor->addWidget(FMonitorLabel);
  Grid->addWidget(Group("Monitor Frequency", Monitor), 2, 0);

  FLog = Check("cbLog", "Generate Log");
  FLogAppend = Named(new QRadioButton("Append"), "rbLogAppend");
  FLogNew = Named(new QRadioButton("New"), "rbLogNew");
  auto* Log = new QVBoxLayout;
  Log->setSpacing(0);
  Log->addWidget(FLog);
  Log->addLayout(Row({FLogAppend, FLogNew}));
  Grid->addWidget(Group("Server Log", Log), 2, 1);

  FCycleAliens = Check("cbCycleAliens", "Cycle aliens on error");
  FCycleServer = Check("cbCycleServer", "Retry startup on error");
  FLimitIP = Check("cbLimitIP", "Limit one user per IP");
  FRequireLoginName = Check("cbRequireLoginName", "Require login name");
  auto* Options = new QGridLayout;
  Options->setVerticalSpacing(2);
  Options->addWidget(FCycleAliens, 0, 0);
  Options->addWidget(FCycleServer, 1, 0);
  Options->addWidget(FLimitIP, 0, 1);
  Options->addWidget(FRequireLoginName, 1, 1);
  Grid->addWidget(Group("Options", Options), 3, 0, 1, 2);
  Grid->setRowStretch(4, 1);
  return Page;
}

void TConfigForm::ConnectSettingsPage() {
  // On leaving, the box is replaced by LeaveNodeMax's returned text, so the shown value is what
  // FCore kept.
  connect(FNodeMax, &QLineEdit::editingFinished, this,
          [this] { SetText(FNodeMax, FCore.LeaveNodeMax(S(FNodeMax->text()))); });
  connect(FTimeout, &QLineEdit::editingFinished, this,
          [this] { SetText(FTimeout, FCore.LeaveTimeout(S(FTimeout->text()))); });
  connect(FUpkeepTime, &QComboBox::activated, this,
          [](int Index) { Config.UpkeepTimeIndex = static_cast<uint8_t>(Index); });
  // Entry 0 ("Am") sets UpkeepTimeAM, and "Pm" clears it.
  connect(FUpkeepAmPm, &QComboBox::activated, this, [](int Index) { Config.UpkeepTimeAM = Index == 0; });
  connect(FUpkeepShow, &QCheckBox::clicked, this, [](bool Checked) { Config.UpkeepShow = Checked; });
  connect(FIntroMenu, &QLineEdit::editingFinished, this,
          [this] { Config.IntroMenu = PathBytes(FIntroMenu->text(), Config.IntroMenu); });
  connect(FDescMenu, &QLineEdit::editingFinished, this,
          [this] { Config.DescMenu = PathBytes(FDescMenu->text(), Config.DescMenu); });
  // A redraw follows because the menu's path box is disabled while Default is checked.
  connect(FDefIntro, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.DefIntro = Checked;
    ShowSettings();
  });
  connect(FDefDesc, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.DefDesc = Checked;
    ShowSettings();
  });
  // valueChanged also fires while dragging, so the label follows the slider live. It would also
  // fire on setValue, which is why ShowSettings blocks the slider's signals.
  connect(FMonitor, &QSlider::valueChanged, this, [this](int Position) {
    FCore.SetMonitorPosition(Position);
    ShowSettings();
  });
  connect(FLog, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.Log = Checked;
    ShowSettings();
  });
  // Only "New" is connected. The buttons are exclusive, so choosing "Append" toggles "New" off and
  // stores false.
  connect(FLogNew, &QRadioButton::toggled, this, [](bool Checked) { Config.LogNew = Checked; });
  connect(FCycleAliens, &QCheckBox::clicked, this, [](bool Checked) { Config.CycleAliens = Checked; });
  connect(FCycleServer, &QCheckBox::clicked, this, [](bool Checked) { Config.CycleServer = Checked; });
  connect(FLimitIP, &QCheckBox::clicked, this, [](bool Checked) { Config.LimitIP = Checked; });
  connect(FRequireLoginName, &QCheckBox::clicked, this, [](bool Checked) { Config.RequireLoginName = Checked; });
}

void TConfigForm::ShowSettings() {
  // These boxes are not rewritten while focused, so a redraw never replaces text being typed.
  if (!FNodeMax->hasFocus()) SetText(FNodeMax, std::to_string(Config.NodeMax));
  if (!FTimeout->hasFocus()) SetText(FTimeout, std::to_string(Config.Timeout));
  SetIndex(FUpkeepTime, Config.UpkeepTimeIndex < 24 ? Config.UpkeepTimeIndex : -1);
  SetIndex(FUpkeepAmPm, Config.UpkeepTimeAM ? 0 : 1);
  SetChecked(FUpkeepShow, Config.UpkeepShow);
  SetPath(FIntroMenu, Config.IntroMenu);
  SetChecked(FDefIntro, Config.DefIntro);
  FIntroMenu->setEnabled(!Config.DefIntro);
  SetPath(FDescMenu, Config.DescMenu);
  SetChecked(FDefDesc, Config.DefDesc);
  FDescMenu->setEnabled(!Config.DefDesc);
  // The slider is moved only when it differs, and with its signals blocked. Otherwise setValue
  // would call SetMonitorPosition and ShowSettings again.
  if (FMonitor->value() != FCore.MonitorPosition()) {
    QSignalBlocker Block(FMonitor);
    FMonitor->setValue(FCore.MonitorPosition());
  }
  FMonitorLabel->setText(Q(FCore.MonitorLabel()));
  SetChecked(FLog, Config.Log);
  // "Append" is checked exactly when LogNew is false. Both buttons are usable only while logging
  // is on.
  SetChecked(FLogAppend, !Config.LogNew);
  SetChecked(FLogNew, Config.LogNew);
  FLogAppend->setEnabled(Config.Log);
  FLogNew->setEnabled(Config.Log);
  SetChecked(FCycleAliens, Config.CycleAliens);
  SetChecked(FCycleServer, Config.CycleServer);
  SetChecked(FLimitIP, Config.LimitIP);
  SetChecked(FRequireLoginName, Config.RequireLoginName);
}
