#pragma once
// A scrolling list of text lines kept in several independent layers, one of
// which is shown at a time: the alien manager gives each alien server a
// layer of its own and shows the one the operator picks. Each layer keeps
// at most RowCount lines (the oldest goes), and remembers whether its last
// line is complete or the next text continues it. This is the state; its
// grid on screen is TScrollDisplayView. Main thread.

#include <deque>
#include <functional>
#include <string>
#include <vector>

class TScrollDisplay {
 public:
  // A line is kept to this many characters: a writer that never ends its
  // line cannot grow it without bound.
  static constexpr size_t MaxLineLength = 1024;

  TScrollDisplay();

  // Layers count from 1. A layer outside 1..LayerCount raises
  // std::out_of_range("Invalid Layer Index").
  int LayerCount() const { return static_cast<int>(FLayers.size()); }
  void SetLayerCount(int Count);
  int Layer() const { return FLayer; }
  void SetLayer(int Number);
  int RowCount() const { return FRowCount; }
  void SetRowCount(int Rows);

  // On the shown layer.
  void AddLine(const std::string& Text);
  void AppendToLast(const std::string& Text);
  void WriteLine(const std::string& Text);
  void WritePartial(const std::string& Text);
  // Lines end at a carriage return (line feeds next to it belong to the
  // line end); a last part without one stays open for the next text.
  void WriteText(const std::string& Text);
  // The same on any layer; a layer that is not shown changes nothing on screen.
  void WriteLineTo(int Layer, const std::string& Text);
  void WriteTextTo(int Layer, const std::string& Text);
  void ClearLayer(int Layer);
  void ClearAll();

  const std::deque<std::string>& Lines(int Layer) const;
  bool LineComplete(int Layer) const;

  // Changes on screen: one row of the shown layer drawn anew, or everything.
  std::function<void(int Row)> OnRowChanged;
  std::function<void()> OnAllChanged;

 private:
  struct TLayerLines {
    std::deque<std::string> Lines;
    bool LineComplete = true;
  };
  TLayerLines& At(int Layer);
  const TLayerLines& At(int Layer) const;
  void AddLineOn(int Layer, const std::string& Text);
  void AppendOn(int Layer, const std::string& Text);
  void WriteLineOn(int Layer, const std::string& Text, bool Complete);
  void WriteTextOn(int Layer, const std::string& Text);
  void RowChanged(int Layer, int Row);
  void AllChanged(int Layer = 0);  // 0: whatever layer is shown

  std::vector<TLayerLines> FLayers;
  int FLayer = 1;
  int FRowCount = 16;
};
