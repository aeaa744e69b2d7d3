#pragma once
// The screen the windows are shown on: its size and colour depth, read once
// when the object is made, and the size of a scroll bar, read on first use.
// The main window and the spy window size themselves by it.

class TVideo {
 public:
  TVideo();
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitDepth() const { return FBitDepth; }
  // The width of a horizontal scroll bar's arrow and the height of the bar.
  int ScrollWidth() const;
  int ScrollHeight() const;

 private:
  int FWidth = 0;
  int FHeight = 0;
  int FBitDepth = 0;
  mutable int FScrollWidth = -1;
  mutable int FScrollHeight = -1;
};
