#include "core/MainForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cstdio>

#include "config/ConfigureForm.h"
#include "config/RegCfig.h"
#include "core/Main.h"

namespace {

QString Cp437ToUnicode(const std::string& Bytes) {
  // The log holds the system's own texts: plain ASCII; anything else is shown as Latin-1.
  return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

QColor Colour(uint32_t Rgb) { return QColor((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF); }

QColor LightColour(TXARN::TLight Light) {
  switch (Light) {
    case TXARN::lgPlayerOnline:
      return QColor(0, 160, 0);
    case TXARN::lgPlayerInGame:
      return QColor(0, 255, 0);
    case TXARN::lgAdminOnline:
      return QColor(160, 0, 160);
    case TXARN::lgAdminInGame:
      return QColor(255, 0, 255);
    default:
      return QColor(40, 40, 40);
  }
}

}  // namespace

bool TMainForm::Headless() {
  QString Platform = QGuiApplication::platformName();
  return Platform == "offscreen" || Platform == "minimal";
}

TMainForm::TMainForm(TXARN& Server) : FServer(Server) {
  setWindowTitle("Vantrel Game Server");
  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  auto* Buttons = new QHBoxLayout;
  FStartStop = new QPushButton("Start &Server", Central);
  FExit = new QPushButton("E&xit", Central);
  FDisableLogins = new QCheckBox("Disable Logins", Central);
  FConfigure = new QPushButton("&Configure...", Central);
  FConfigure->setObjectName("bConfigure");
  Buttons->addWidget(FStartStop);
  Buttons->addWidget(FDisableLogins);
  Buttons->addStretch();
  Buttons->addWidget(FConfigure);
  Buttons->addWidget(FExit);
  Layout->addLayout(Buttons);

  FViews = new QTabWidget(Central);
  FLogView = new QTextEdit;
  FLogView->setReadOnly(true);
  FLogView->setStyleSheet("background: black; font-family: monospace;");
  FGrid = new QTableWidget(0, 5);
  FGrid->setHorizontalHeaderLabels({"Node", "Mode", "User", "Status", "IP Address"});
  FGrid->verticalHeader()->hide();
  FGrid->horizontalHeader()->setStretchLastSection(true);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FViews->addTab(FLogView, "Log");
  FViews->addTab(FGrid, "Grid");
  Layout->addWidget(FViews);
  FStatus = new QLabel(Central);
  FStatus->setAutoFillBackground(true);
  FStatus->setStyleSheet("background: black;");
  Layout->addWidget(FStatus);
  setCentralWidget(Central);
  resize(720, 480);

  connect(FStartStop, &QPushButton::clicked, [this] { FServer.StartStop(); });
  connect(FExit, &QPushButton::clicked, [this] { close(); });
  connect(FConfigure, &QPushButton::clicked, [this] { Configure(); });
  connect(FDisableLogins, &QCheckBox::toggled, [this](bool On) {
    if (FServer.DisableLogins != On) FServer.ToggleDisableLogins();
  });

  FServer.Log().OnScreenLine = [this](const TScreenLine& Line) {
    if (Headless()) {
      std::fwrite(Line.Text.data(), 1, Line.Text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    ShowLog();
  };
  FServer.Log().OnStatus = [this] { ShowStatus(); };
  FServer.OnNodesChanged = [this] { ShowNodes(); };
  FServer.OnServingChanged = [this] { ShowServing(); };
  FServer.OnShowRequested = [this] {
    showNormal();
    raise();
    activateWindow();
  };
  if (Headless()) {
    // What was logged before the window existed.
    for (const TScreenLine& Line : FServer.Log().Screen()) std::printf("%s\n", Line.Text.c_str());
    std::fflush(stdout);
  }
  ShowLog();
  ShowStatus();
  ShowNodes();
  ShowServing();
}

TMainForm::~TMainForm() {
  FServer.Log().OnScreenLine = nullptr;
  FServer.Log().OnStatus = nullptr;
  FServer.OnNodesChanged = nullptr;
  FServer.OnServingChanged = nullptr;
  FServer.OnShowRequested = nullptr;
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  FServer.ExitProgram();
  Event->ignore();  // the program ends when the server has stopped
}

void TMainForm::Configure() {
  FServer.Configure([this] {
    TConfigForm Dialog(this);
    Dialog.Core().OnResolveNeeded = [this] { FServer.RequestResolve(); };
    Dialog.exec();
  });
}

void TMainForm::ShowLog() {
  QString Html;
  for (const TScreenLine& Line : FServer.Log().Screen())
    Html += QString("<div style=\"color:%1\">%2&nbsp;</div>")
                .arg(Colour(Line.Colour).name(), Cp437ToUnicode(Line.Text).toHtmlEscaped());
  FLogView->setHtml(Html);
}

void TMainForm::ShowStatus() {
  FStatus->setText(Cp437ToUnicode(FServer.Log().StatusText()));
  FStatus->setStyleSheet(QString("background: black; color: %1;").arg(Colour(FServer.Log().StatusColour()).name()));
  FStatus->setToolTip(Cp437ToUnicode(FServer.Log().StatusHint()));
}

void TMainForm::ShowNodes() {
  int Count = Config.NodeMax;
  FGrid->setRowCount(Count);
  for (int Row = 0; Row < Count; ++Row) {
    int Slot = Count - Row;
    const TNodeRow& Node = FServer.NodeRow(Slot);
    auto Cell = [&](int Column, const std::string& Text) {
      auto* Item = FGrid->item(Row, Column);
      if (!Item) {
        Item = new QTableWidgetItem;
        FGrid->setItem(Row, Column, Item);
      }
      Item->setText(Cp437ToUnicode(Text));
      return Item;
    };
    Cell(0, std::to_string(Row + 1))->setBackground(LightColour(FServer.NodeLight(Slot)));
    Cell(1, Node.Mode);
    Cell(2, Node.User);
    Cell(3, Node.Status);
    Cell(4, Node.Address);
  }
}

void TMainForm::ShowServing() {
  FStartStop->setText(FServer.Online() ? "Stop &Server" : "Start &Server");
  // While the callers are being let go there is nothing to start or stop.
  FStartStop->setEnabled(!FServer.ClosingInProgress());
  FConfigure->setEnabled(!FServer.Online() && !FServer.ClosingInProgress());
  FDisableLogins->setChecked(FServer.DisableLogins);
  FViews->setTabEnabled(FViews->indexOf(FGrid), FServer.Online());
  if (FServer.Online() != FShownOnline) {  // going on or off line shows the grid or the log
    FShownOnline = FServer.Online();
    FViews->setCurrentWidget(FShownOnline ? static_cast<QWidget*>(FGrid) : FLogView);
  }
  ShowNodes();
}
