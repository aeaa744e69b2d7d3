/*
 * Keeps each layer's lines in a deque inside FLayers and routes every write through AddLineOn (a
 * new line) or AppendOn (extend the last line). WriteLineOn picks between them by the layer's
 * LineComplete flag, and WriteTextOn cuts text into lines at carriage returns before calling it.
 * Each change is reported through OnRowChanged or OnAllChanged, but only when it touches the shown
 * layer FLayer. Every method that takes a layer number checks it through At first, so a bad number
 * throws before anything changes.
 */
#include "spy/ScrollDisplay.h"

#include <stdexcept>

// One layer from the start, matching FLayer's default of 1, so the shown layer always exists.
TScrollDisplay::TScrollDisplay() : FLayers(1) {}

TScrollDisplay::TLayerLines& TScrollDisplay::At(int Layer) {
  if (Layer < 1 || Layer > LayerCount()) throw std::out_of_range("Invalid Layer Index");
  return FLayers[static_cast<size_t>(Layer - 1)];
}

const TScrollDisplay::TLayerLines& TScrollDisplay::At(int Layer) const {
  if (Layer < 1 || Layer > LayerCount()) throw std::out_of_range("Invalid Layer Index");
  return FLayers[static_cast<size_t>(Layer - 1)];
}

void TScrollDisplay::SetLayerCount(int Count) {
  // resize drops the highest layers with their lines; the shown layer is pulled back inside the
  // new count.
  if (Count < 1) Count = 1;  // the display always has a layer to show
  FLayers.resize(static_cast<size_t>(Count));
  if (FLayer > Count) FLayer = Count;
  AllChanged();
}

void TScrollDisplay::SetLayer(int Number) {
  // Called only for its range check: an invalid number throws before FLayer changes.
  At(Number);
  FLayer = Number;
  AllChanged();
}

void TScrollDisplay::SetRowCount(int Rows) {
  FRowCount = Rows < 1 ? 1 : Rows;
  // Shrinking drops the oldest lines from the front of every layer, hidden ones included; growing
  // keeps what is there.
  for (TLayerLines& Each : FLayers)
    while (static_cast<int>(Each.Lines.size()) > FRowCount) Each.Lines.pop_front();
  AllChanged();
}

void TScrollDisplay::AddLineOn(int Layer, const std::string& Text) {
  TLayerLines& Target = At(Layer);
  // A full layer loses its oldest line, so every row moves up and the whole view must redraw;
  // otherwise only the new last row changes. Example: RowCount 16 with 16 lines gives a pop, a
  // push and AllChanged.
  bool Dropped = static_cast<int>(Target.Lines.size()) >= FRowCount;
  if (Dropped) Target.Lines.pop_front();
  Target.Lines.push_back(Text.substr(0, MaxLineLength));
  if (Dropped)
    AllChanged(Layer);
  else
    RowChanged(Layer, static_cast<int>(Target.Lines.size()) - 1);
}

void TScrollDisplay::AppendOn(int Layer, const std::string& Text) {
  TLayerLines& Target = At(Layer);
  // Empty text changes nothing, not even an empty layer; At above still throws for a bad layer.
  if (Text.empty()) return;
  if (Target.Lines.empty()) {
    AddLineOn(Layer, Text);
    return;
  }
  std::string& Last = Target.Lines.back();
  // Fills only up to MaxLineLength and drops the rest. Example: a 1000-character line and 50 new
  // characters keep 24 of them.
  if (Last.size() < MaxLineLength) Last += Text.substr(0, MaxLineLength - Last.size());
  RowChanged(Layer, static_cast<int>(Target.Lines.size()) - 1);
}

void TScrollDisplay::WriteLineOn(int Layer, const std::string& Text, bool Complete) {
  TLayerLines& Target = At(Layer);
  // An open last line is continued: WritePartial("ab") then WriteLine("cd") leaves one line
  // "abcd", marked complete.
  if (Target.LineComplete)
    AddLineOn(Layer, Text);
  else
    AppendOn(Layer, Text);
  // Set after the write, so the flag describes the line just written; empty text with Complete
  // true closes an open line without adding characters.
  Target.LineComplete = Complete;
}

void TScrollDisplay::WriteTextOn(int Layer, const std::string& Text) {
  // At here is an offset into Text and hides the member function inside this method.
  size_t At = 0;
  while (At < Text.size()) {
    size_t Return = Text.find('\r', At);
    if (Return == std::string::npos) break;
    size_t End = Return, Next = Return + 1;
    // Trace "a\n\rb\r\nc": the first CR at 2 follows a LF, so the line is "a" and the next line
    // starts at 3; the CR at 4 has a LF after it, so the line is "b" and the next starts at 6; "c"
    // is left open. A LF with no CR beside it stays inside the line.
    if (Return > At && Text[Return - 1] == '\n') {
      End = Return - 1;  // line feed + carriage return
    } else if (Next < Text.size() && Text[Next] == '\n') {
      ++Next;  // carriage return + line feed
    }
    WriteLineOn(Layer, Text.substr(At, End - At), true);
    At = Next;
  }
  // When the text ends right at a CR, nothing is left open and the layer stays complete.
  if (At < Text.size()) WriteLineOn(Layer, Text.substr(At), false);
}

void TScrollDisplay::AddLine(const std::string& Text) { AddLineOn(FLayer, Text); }
void TScrollDisplay::AppendToLast(const std::string& Text) { AppendOn(FLayer, Text); }
void TScrollDisplay::WriteLine(const std::string& Text) { WriteLineOn(FLayer, Text, true); }
void TScrollDisplay::WritePartial(const std::string& Text) { WriteLineOn(FLayer, Text, false); }
void TScrollDisplay::WriteText(const std::string& Text) { WriteTextOn(FLayer, Text); }
void TScrollDisplay::WriteLineTo(int Layer, const std::string& Text) { WriteLineOn(Layer, Text, true); }
void TScrollDisplay::WriteTextTo(int Layer, const std::string& Text) { WriteTextOn(Layer, Text); }

void TScrollDisplay::ClearLayer(int Layer) {
  TLayerLines& Target = At(Layer);
  Target.Lines.clear();
  // Reset so the next text starts a fresh line, not a continuation of a line that was cleared.
  Target.LineComplete = true;
  AllChanged(Layer);
}

void TScrollDisplay::ClearAll() {
  // Only the shown layer's ClearLayer makes the view redraw.
  for (int Layer = 1; Layer <= LayerCount(); ++Layer) ClearLayer(Layer);
}

const std::deque<std::string>& TScrollDisplay::Lines(int Layer) const { return At(Layer).Lines; }

bool TScrollDisplay::LineComplete(int Layer) const { return At(Layer).LineComplete; }

void TScrollDisplay::RowChanged(int Layer, int Row) {
  // Writes to a hidden layer fire nothing; SetLayer's AllChanged draws them when that layer is
  // picked.
  if (Layer != FLayer) return;  // not on screen
  // A copy, so a handler that replaces itself while it runs stays alive until it returns.
  auto Handler = OnRowChanged;
  if (Handler) Handler(Row);
}

void TScrollDisplay::AllChanged(int Layer) {
  if (Layer != 0 && Layer != FLayer) return;
  auto Handler = OnAllChanged;
  if (Handler) Handler();
}
