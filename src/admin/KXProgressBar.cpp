#include "admin/KXProgressBar.h"

#include <algorithm>
#include <cmath>

TKXProgressBar::TKXProgressBar(QWidget* Parent) : QProgressBar(Parent) {
  setTextVisible(false);
  Show();
}

void TKXProgressBar::SetMax(int32_t Max) {
  FMax = Max;
  FFactor = Max <= 0 ? 1.0 : 65535.0 / Max;
  FNativeMax = Max <= 0 ? Max : 65535;
  Show();
}

void TKXProgressBar::SetPosition(int32_t Position) {
  FPosition = Position;
  FNativePosition = static_cast<int>(std::lround(Position * FFactor));
  Show();
}

void TKXProgressBar::Show() {
  // An empty range would make the bar spin as if busy: it stays empty instead.
  int Top = std::max(FNativeMax, 1);
  setRange(0, Top);
  setValue(std::clamp(FNativePosition, 0, Top));
}
