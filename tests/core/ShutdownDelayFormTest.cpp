/*
 * Drives the shutdown delay dialog through Qt. TDialog wires the delay's callbacks so the form
 * refreshes and begins and cancels are counted. The tests click and type into the named controls,
 * then check what the delay and the form report. The last two tests check that every help context,
 * of this dialog and of the configuration dialog, has a topic in the built-in help file.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "config/ContextHelp.h"
#include "core/ShutdownDelayForm.h"
#include "core/HelpFile.h"
#include "core/ShutdownDelay.h"

namespace {

struct TDialog {
  TShutdownDelay Delay;
  TDelayForm Form{Delay};
  int Begun = 0, Cancelled = 0;
  TDialog() {
    // Each change of the delay redraws the form through ShowState, which is what keeps the panel
    // text current.
    Delay.OnChanged = [this] { Form.ShowState(); };
    Delay.OnBegin = [this](bool) { ++Begun; };
    Delay.OnCancel = [this] { ++Cancelled; };
  }
  template <class T>
  T* Control(const char* Name) {
    // Looks the control up by object name and names it in the failure message when it is missing.
    T* Found = Form.findChild<T*>(Name);
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
  }
};

}  // namespace

TEST(TDelayForm, ShowsTheTasksDialogAndStopsItsCountdownWhenTheOperatorChooses) {
  TDialog Dialog;
  TTaskNode Task;
  Task.Delay = 2;
  Task.Message = {"Backup.", "", "Soon.", "", ""};
  Dialog.Delay.Open(&Task, false);
  EXPECT_TRUE(Dialog.Form.isVisible());
  EXPECT_EQ(Dialog.Form.windowTitle(), "Temporary Shutdown for Scheduled Task");
  // A task delay of 2 preselects the two-minute choice. Trailing empty message lines are dropped
  // and inner ones are kept.
  EXPECT_TRUE(Dialog.Control<QRadioButton>("rbTwoMinutes")->isChecked());
  EXPECT_EQ(Dialog.Control<QPlainTextEdit>("mMessage")->toPlainText(), "Backup.\n\nSoon.");
  QLabel* Panel = Dialog.Control<QLabel>("pStatus");
  EXPECT_FALSE(Panel->isHidden());
  EXPECT_EQ(Panel->text(), "Commencing in 10 seconds...");
  // Any choice by the operator halts the automatic start.
  QTest::mouseClick(Dialog.Control<QRadioButton>("rbOneMinute"), Qt::LeftButton);
  EXPECT_EQ(Dialog.Delay.Choice(), TShutdownDelay::dcOneMinute);
  EXPECT_FALSE(Dialog.Delay.Counting());
  EXPECT_EQ(Panel->text(), "Auto shutdown halted.  Proceed manually.");
  QTest::mouseClick(Dialog.Control<QPushButton>("bBegin"), Qt::LeftButton);
  EXPECT_EQ(Dialog.Begun, 1);
  EXPECT_FALSE(Dialog.Form.isVisible());
}

TEST(TDelayForm, TheMessageBoxLosesTheLinesAfterTheTenthAndEscapeCancels) {
  TDialog Dialog;
  Dialog.Delay.Open(nullptr, false);
  EXPECT_EQ(Dialog.Form.windowTitle(), "Shut Down Vantrel Game Server");
  EXPECT_TRUE(Dialog.Control<QLabel>("pStatus")->isHidden());
  EXPECT_TRUE(Dialog.Control<QRadioButton>("rbFiveMinutes")->isChecked());
  QPlainTextEdit* Message = Dialog.Control<QPlainTextEdit>("mMessage");
  Message->setFocus();
  QString Ten;
  for (int Line = 1; Line <= 12; ++Line) {
    if (Line > 1) QTest::keyClick(Message, Qt::Key_Return);
    QTest::keyClicks(Message, "line " + QString::number(Line));
    if (Line <= 10) Ten += (Line > 1 ? "\n" : "") + QString("line ") + QString::number(Line);
  }
  // Lets queued text changes reach the delay before its lines are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(Dialog.Delay.Lines().size(), 10u);
  EXPECT_EQ(Message->toPlainText().toStdString(), (Ten + "\n").toStdString());
  QTest::keyClick(&Dialog.Form, Qt::Key_Escape);
  EXPECT_EQ(Dialog.Cancelled, 1);
  EXPECT_EQ(Dialog.Begun, 0);
  EXPECT_FALSE(Dialog.Form.isVisible());
}

TEST(TDelayForm, WhatsThisOnAControlShowsItsTopic) {
  TDialog Dialog;
  std::vector<int> Shown;
  Dialog.Form.OnHelpPopup = [&](int Context) { Shown.push_back(Context); };
  struct TCase {
    const char* Control;
    int Context;
  };
  // The two minute choices share one context.
  for (const TCase& C : std::vector<TCase>{{"rbImmediately", 86},
                                           {"rbFiveMinutes", 87},
                                           {"rbOneMinute", 87},
                                           {"mMessage", 88},
                                           {"bBegin", 89},
                                           {"bCancel", 90}}) {
    auto* Control = Dialog.Control<QWidget>(C.Control);
    ASSERT_NE(Control, nullptr);
    EXPECT_EQ(HelpContextOf(Control), C.Context) << C.Control;
    // Each control owns its What's This menu as a direct child, and the menu's first action shows
    // the control's topic through OnHelpPopup.
    auto* Menu = Control->findChild<QMenu*>("pmWhatsThis", Qt::FindDirectChildrenOnly);
    ASSERT_NE(Menu, nullptr) << C.Control;
    Shown.clear();
    Menu->actions()[0]->trigger();
    EXPECT_EQ(Shown, std::vector<int>{C.Context}) << C.Control;
    EXPECT_NE(THelpFile::Builtin().Find(C.Context), nullptr) << C.Context;
  }
}

TEST(DialogHelp, EveryContextOfTheConfigurationDialogHasATopic) {
  for (const TControlHelp& Help : ConfigHelpContexts())
    EXPECT_NE(THelpFile::Builtin().Find(Help.Context), nullptr) << Help.Control << " " << Help.Context;
}
