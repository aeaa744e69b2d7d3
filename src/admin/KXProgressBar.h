#pragma once
// A progress bar with a 32-bit range over a 16-bit native scale: the maximum
// and position are kept as given, the bar shows them scaled to 0..65535.

#include <QProgressBar>
#include <cstdint>

class TKXProgressBar : public QProgressBar {
 public:
  explicit TKXProgressBar(QWidget* Parent = nullptr);

  void SetMax(int32_t Max);
  void SetPosition(int32_t Position);
  int32_t Max() const { return FMax; }
  int32_t Position() const { return FPosition; }
  // The native scale: 65535 / Max, or 1.0 for a maximum of 0 or less.
  double Factor() const { return FFactor; }
  int NativeMax() const { return FNativeMax; }
  int NativePosition() const { return FNativePosition; }

 private:
  void Show();
  int32_t FMax = 100;
  int32_t FPosition = 0;
  double FFactor = 65535.0 / 100;
  int FNativeMax = 65535;
  int FNativePosition = 0;
};
