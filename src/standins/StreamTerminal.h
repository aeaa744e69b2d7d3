#pragma once
// The terminal of a program started without a channel: standard input and
// output. When the input is a terminal it is put in raw mode (single keys, no
// echo) for the life of the object, and put back on every way out.

#include "standins/Terminal.h"

class TStreamTerminal : public TTerminal {
 public:
  TStreamTerminal(int Input = 0, int Output = 1);
  ~TStreamTerminal() override;
  int Read(char* Buffer, int Length, int TimeoutMs) override;
  bool Write(const std::string& Bytes) override;
  void Close() override;
  bool IsInteractive() const { return FInteractive; }

 private:
  int FInput;
  int FOutput;
  bool FInteractive = false;
  bool FRaw = false;
};

// Whether standard input is a terminal someone could type at.
bool StandardInputIsTerminal();

// "Press Enter to close this window..." on standard output, then waits for
// Enter or the end of standard input.
void WaitForEnter();
