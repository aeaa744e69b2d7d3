#include <gtest/gtest.h>

#include "session/InputFilter.h"

namespace {

std::string Filtered(std::string Block) {
  FilterInput(Block);
  return Block;
}

struct TLineResult {
  std::string Line;
  std::vector<std::string> Echoes;
};

// Feeds chunks as the reader would; a chunk ending in CR ends the line.
TLineResult Type(const std::vector<std::string>& Chunks, bool Masked = false, bool* Skip = nullptr) {
  bool OwnSkip = false;
  TLineEditor Editor;
  Editor.Masked = Masked;
  Editor.SkipNextLF = Skip ? Skip : &OwnSkip;
  TLineResult Result;
  for (std::string Chunk : Chunks) {
    bool Ends = !Chunk.empty() && Chunk.back() == '\r';
    if (Ends) Chunk.pop_back();
    Result.Echoes.push_back(Editor.Feed(Chunk, Ends));
  }
  Result.Line = Editor.Line();
  return Result;
}

}  // namespace

TEST(InputFilter, TakesOutTelnetAndRLoginControlSequences) {
  struct TCase {
    std::string Block;
    std::string Expected;
  };
  const std::string IAC = "\xff";
  const std::vector<TCase> Cases = {
      {IAC + "\xfb\x01x", "x"},                                            // IAC WILL ECHO, then a key
      {"a" + IAC + "\xfd\x18" + "b" + IAC + "\xfe\x1f" + "c", "abc"},      // several commands
      {IAC + "\xfb", IAC + "\xfb"},                                        // two bytes pass unfiltered
      {"ab" + IAC, "ab"},                                                  // a command cut short: what is there goes
      {"x" + IAC + "\xfa\x18\x00xterm" + IAC + "\xf0y", "xy"},             // subnegotiation through its end
      {"x" + IAC + "\xfa\x18\x00xterm", "x" + IAC + "\xfa\x18\x00xterm"},  // its end not in this block
      {IAC + IAC + "ss" + std::string(8, '\x01') + "k", "k"},              // RLogin window size
      {IAC + IAC + "ab", "ab"},                                            // a doubled 255 alone
      {"plain text", "plain text"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Filtered(Case.Block), Case.Expected);
}

TEST(LineEditor, BuildsTheLineAndItsEchoFromChunks) {
  auto OneKeyPerBlock = Type({"a", "b", "\b", "c", "\r"});
  EXPECT_EQ(OneKeyPerBlock.Line, "ac");
  EXPECT_EQ(OneKeyPerBlock.Echoes, (std::vector<std::string>{"a", "b", "\b \b", "c", "\n\r"}));

  auto OneBlock = Type({"ab\bc\r"});
  EXPECT_EQ(OneBlock.Line, "ac");
  EXPECT_EQ(OneBlock.Echoes, std::vector<std::string>{"ac\n\r"});

  EXPECT_EQ(Type({"a\x01"
                  "b\r"})
                .Line,
            "a#b");
  EXPECT_EQ(Type({"a\x7f"
                  "b\r"})
                .Line,
            "a#b");  // delete is not an edit key
  EXPECT_EQ(Type({"ab\0cd\r"}).Line, "ab");
  EXPECT_EQ(Type({"\b\bx\r"}).Line, "x");  // nothing to rub out
  EXPECT_EQ(Type({"xy", "\b\b\bz\r"}).Echoes[1], "\b \b\b \bz\n\r");
  EXPECT_EQ(Type({"\xff\xfb\x01"
                  "ok\r"})
                .Line,
            "ok");

  auto Password = Type({"se", "cret\r"}, true);
  EXPECT_EQ(Password.Line, "secret");
  EXPECT_EQ(Password.Echoes, (std::vector<std::string>{"**", "****"}));
}

TEST(LineEditor, ALineFeedAfterCarriageReturnIsNotAKey) {
  bool Skip = false;
  EXPECT_EQ(Type({"first\r"}, false, &Skip).Line, "first");
  EXPECT_TRUE(Skip);
  EXPECT_EQ(Type({"\nsecond\r"}, false, &Skip).Line, "second");
  EXPECT_TRUE(Skip);  // set again by the second line's CR
  Skip = false;
  EXPECT_EQ(Type({"\nthird\r"}, false, &Skip).Line, "#third");
}

TEST(LineEditor, ANeverEndingLineStopsGrowing) {
  bool Skip = false;
  TLineEditor Editor;
  Editor.SkipNextLF = &Skip;
  for (int Block = 0; Block < 100; ++Block) Editor.Feed(std::string(100, 'x'), false);
  EXPECT_EQ(Editor.Line().size(), TLineEditor::MaxLine);
}
