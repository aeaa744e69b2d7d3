#pragma once
// Context help on a dialog's controls: a control carries its help context
// number, and the right button on it offers "&What's This?", which hands that
// number to the dialog's help handler (the console shows the topic). The
// configuration dialog and the console's delay dialog share it.

#include <functional>
#include <string>
#include <vector>

class QWidget;

using THelpHandler = std::function<void(int Context)>;

// Handler is the dialog's own member, read when the item is chosen, so the
// dialog's owner may set it after the controls were made. Context 0: none.
void GiveHelpContext(QWidget* Control, int Context, const THelpHandler* Handler);
int HelpContextOf(const QWidget* Control);

// The configuration dialog's help context numbers, by control name.
struct TControlHelp {
  const char* Control;
  int Context;
};
const std::vector<TControlHelp>& ConfigHelpContexts();
