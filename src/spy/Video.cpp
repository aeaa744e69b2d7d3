/*
 * Reads the primary screen's size and depth once at construction, using the fallbacks when Qt has
 * no screen. The scroll bar size is fetched from the style on first use and kept in mutable
 * fields, with -1 meaning not yet read; both accessors return the same style metric.
 */
#include "spy/Video.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

namespace {
// Without a screen (no display at all), a common desktop's measures.
constexpr int FallbackWidth = 1024;
constexpr int FallbackHeight = 768;
constexpr int FallbackDepth = 24;
}  // namespace

TVideo::TVideo() {
  QScreen* Screen = QGuiApplication::primaryScreen();
  FWidth = Screen ? Screen->geometry().width() : FallbackWidth;
  FHeight = Screen ? Screen->geometry().height() : FallbackHeight;
  FBitDepth = Screen ? Screen->depth() : FallbackDepth;
}

int TVideo::ScrollWidth() const {
  if (FScrollWidth < 0) FScrollWidth = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return FScrollWidth;
}

int TVideo::ScrollHeight() const {
  if (FScrollHeight < 0) FScrollHeight = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return FScrollHeight;
}
