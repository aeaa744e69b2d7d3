#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/ChildKit.h"
#include "platform/Process.h"

namespace {

// Sets an environment variable for one test and puts the old state back.
class TScopedVariable {
 public:
  TScopedVariable(const char* Name, const char* Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old, FHad = true;
    if (Value)
      ::setenv(Name, Value, 1);
    else
      ::unsetenv(Name);
  }
  ~TScopedVariable() {
    if (FHad)
      ::setenv(FName, FOld.c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

std::string AllBytes() {
  std::string Bytes;
  for (int Each = 0; Each < 256; ++Each) Bytes += static_cast<char>(Each);
  return Bytes;
}

}  // namespace

TEST(PercentEncoding, KeepsLettersAndDigitsAndEncodesEveryOtherByte) {
  struct TCase {
    std::string Plain;
    std::string Encoded;
  };
  for (const TCase& Case : std::vector<TCase>{
           {"", ""},
           {"Kra", "Kra"},
           {"C:\\GAMES\\A1", "C%3A%5CGAMES%5CA1"},
           {"Red Fox", "Red%20Fox"},
           {"10.1.2.3", "10%2E1%2E2%2E3"},
           {"/srv/xarn/game", "%2Fsrv%2Fxarn%2Fgame"},
           {std::string("a\0b", 3), "a%00b"},
           {"\xC3\xA9\xFF%", "%C3%A9%FF%25"},
       }) {
    EXPECT_EQ(PercentEncode(Case.Plain), Case.Encoded) << Case.Encoded;
    EXPECT_EQ(PercentDecode(Case.Encoded), Case.Plain) << Case.Encoded;
  }
  EXPECT_EQ(PercentDecode(PercentEncode(AllBytes())), AllBytes());
  EXPECT_EQ(PercentEncode(AllBytes()).size(), 62 + 3 * (256 - 62));
}

TEST(PercentEncoding, DecodingLeavesAPercentWithoutTwoHexDigitsAlone) {
  struct TCase {
    const char* Encoded;
    const char* Plain;
  };
  for (const TCase& Case : std::vector<TCase>{
           {"100%", "100%"}, {"%4", "%4"}, {"%G1", "%G1"}, {"%%41", "%A"}, {"%3a%3A", "::"}, {"a%2", "a%2"}}) {
    EXPECT_EQ(PercentDecode(Case.Encoded), Case.Plain) << Case.Encoded;
  }
}

TEST(CommandLineParsing, ReadsTheCommandLinesTheServerBuilds) {
  struct TCase {
    const char* Line;
    std::map<std::string, std::string> Pairs;
  };
  for (const TCase& Case : std::vector<TCase>{
           // The game, for a player.
           {"QV QdMWtK DATA=C%3A%5CXARN%5CGAME%5CQV1 QVUSER=Red%20Fox IP=10%2E1%2E2%2E3 ",
            {{"QV", ""}, {"QDMWTK", ""}, {"DATA", "C:\\XARN\\GAME\\QV1"}, {"QVUSER", "Red Fox"}, {"IP", "10.1.2.3"}}},
           // The game for an operator: the flag runs into the address.
           {"QV QdMWtK QVUSER=Sysop  SYSOPIP=127%2E0%2E0%2E1 ",
            {{"QV", ""}, {"QDMWTK", ""}, {"QVUSER", "Sysop"}, {"SYSOP", ""}, {"IP", "127.0.0.1"}}},
           // The alien server: two blanks, then the race name.
           {"QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra",
            {{"QV", ""}, {"QDMWTK", ""}, {"DATA", "C:\\GAMES\\A1"}, {"KRA", ""}}},
           // The tools shell: seven pairs, empty values too.
           {"APP=UPKEEP DIR=%2Fsrv%2Fgame USER= DATA=%2Fsrv%2Fqv1 DESC=%20Main%20 SHELL=CLOSE%20HIDE EXTRA= ",
            {{"APP", "UPKEEP"},
             {"DIR", "/srv/game"},
             {"USER", ""},
             {"DATA", "/srv/qv1"},
             {"DESC", " Main "},
             {"SHELL", "CLOSE HIDE"},
             {"EXTRA", ""}}},
           // Keys in any case; a later pair wins; a value may hold "=".
           {"data=one Data=two X=a%3Db=c", {{"DATA", "two"}, {"X", "a=b=c"}}},
           {"", {}},
       }) {
    EXPECT_EQ(ParseCommandLine(Case.Line), Case.Pairs) << Case.Line;
  }
}

TEST(CommandLineParsing, CommandWordsKeepTheirCase) {
  EXPECT_EQ(CommandWords("QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra"),
            (std::vector<std::string>{"QV", "QdMWtK", "DATA=C%3A%5CGAMES%5CA1", "Kra"}));
  EXPECT_TRUE(CommandWords("   ").empty());
}

TEST(CommandLineParsing, TheExactLineComesFromTheEnvironmentWhenThere) {
  char Program[] = "VNTREL.EXE", First[] = "QV", Second[] = "DATA=x";
  char* Arguments[] = {Program, First, Second, nullptr};
  {
    TScopedVariable Line("XARN_CMDLINE", "QV  DATA=x ");
    EXPECT_EQ(ChildCommandLine(3, Arguments), "QV  DATA=x ");
  }
  {
    TScopedVariable Line("XARN_CMDLINE", nullptr);
    EXPECT_EQ(ChildCommandLine(3, Arguments), "QV DATA=x");
    EXPECT_EQ(ChildCommandLine(1, Arguments), "");
  }
}

TEST(StartupInfo, DecodesTheRecordTheServerHandsOver) {
  // Channel 37 of 100, server window 0x12345678, server process 4242, section
  // handle 9, rings of 2048 and 256 bytes: the example of the protocol page.
  TScopedVariable Variable("XARN_STARTUPINFO",
                           "44000000"
                           "00000000"
                           "00000000"
                           "00000000"
                           "44874F00"
                           "78563412"
                           "92100000"
                           "25006400"
                           "09000000"
                           "00080000"
                           "00010000"
                           "01000000"
                           "0000"
                           "0000"
                           "00000000"
                           "00000000"
                           "00000000"
                           "00000000");
  TStartupInfo Info;
  ASSERT_TRUE(ReadStartupInfo(Info));
  EXPECT_EQ(Info.ServerWindow, 0x12345678u);
  EXPECT_EQ(Info.ServerProcessId, 4242u);
  EXPECT_EQ(Info.Channel, 37);
  EXPECT_EQ(Info.ChannelMax, 100);
  EXPECT_EQ(Info.MappingHandle, 9);
  EXPECT_EQ(Info.ReadBufferSize, 2048);
  EXPECT_EQ(Info.WriteBufferSize, 256);
}

TEST(StartupInfo, RefusesWhatIsNotAChannelRecord) {
  TStartupRecord WithoutMarker;
  TStartupRecord Marked;
  Marked.X = ChannelStartupMarker;
  std::string Good = EncodeStartupRecord(Marked);
  std::string WrongSize = Good;
  WrongSize[0] = '0';  // size 4 instead of 68 (0x44)
  const std::vector<std::optional<std::string>> Texts = {
      std::nullopt, "",       "44", EncodeStartupRecord(WithoutMarker), Good.substr(0, 134), Good.substr(0, 134) + "XY",
      Good + "00",  WrongSize};
  for (const std::optional<std::string>& Text : Texts) {
    std::string Shown = Text ? *Text : "(unset)";
    TScopedVariable Variable("XARN_STARTUPINFO", Text ? Text->c_str() : nullptr);
    TStartupInfo Info;
    EXPECT_FALSE(ReadStartupInfo(Info)) << Shown;
  }
}

TEST(ChildChannel, OpenFailsQuicklyWithAReasonWhenThereIsNoServer) {
  TStartupInfo Info;
  Info.ServerWindow = 0x7FFFFFF0;
  Info.ServerProcessId = CurrentProcessId();
  Info.Channel = 1;
  Info.ChannelMax = 1;
  Info.MappingHandle = 999;  // not open in this process
  Info.ReadBufferSize = 16;
  Info.WriteBufferSize = 16;
  struct TCase {
    const char* Name;
    void (*Spoil)(TStartupInfo&);
  };
  for (const TCase& Case : std::vector<TCase>{
           {"no section", [](TStartupInfo&) {}},
           {"channel beyond the last", [](TStartupInfo& I) { I.Channel = 2; }},
           {"channel 0", [](TStartupInfo& I) { I.Channel = 0; }},
           {"empty ring", [](TStartupInfo& I) { I.ReadBufferSize = 0; }},
           {"no server process", [](TStartupInfo& I) { I.ServerProcessId = 0; }},
       }) {
    TStartupInfo Spoilt = Info;
    Case.Spoil(Spoilt);
    TChildChannel Channel;
    EXPECT_FALSE(Channel.Open(Spoilt, 100)) << Case.Name;
    EXPECT_FALSE(Channel.LastError().empty()) << Case.Name;
    EXPECT_FALSE(Channel.IsOpen()) << Case.Name;
    char Byte;
    EXPECT_EQ(Channel.Read(&Byte, 1, 0), -1) << Case.Name;
    EXPECT_FALSE(Channel.Write("x")) << Case.Name;
  }
}
