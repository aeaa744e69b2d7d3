/*
 * Checks how ReadStartupInfo reads the hex text in the XARN_STARTUPINFO environment variable into
 * a TStartupInfo. One case feeds a complete record and compares every decoded field. The other
 * feeds texts that are malformed or lack the channel marker, and expects each to be refused.
 * TScopedVariable sets the variable for the length of each case, so no case sees another's value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/StartupInfo.h"
#include "platform/Process.h"
#include "support/ScopedVariable.h"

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
  // ASSERT rather than EXPECT, because the field checks below mean nothing if the read failed.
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
  // Only X is set, so Good carries the marker. Each variant of Good below can then fail only for
  // its length, its characters or its size field, never for a missing marker.
  Marked.X = ChannelStartupMarker;
  std::string Good = EncodeStartupRecord(Marked);
  std::string WrongSize = Good;
  WrongSize[0] = '0';  // size 4 instead of 68 (0x44)
  // The texts are: unset, empty, and two digits; a full record without the marker; 134 digits, one
  // byte short of the 136 a record encodes to; the same padded to full length with two non-hex
  // characters; two digits too many; and a record whose size field no longer reads 68.
  const std::vector<std::optional<std::string>> Texts = {
      std::nullopt, "",       "44", EncodeStartupRecord(WithoutMarker), Good.substr(0, 134), Good.substr(0, 134) + "XY",
      Good + "00",  WrongSize};
  for (const std::optional<std::string>& Text : Texts) {
    // Shown names the failing case in the message, since the loop gives no index.
    std::string Shown = Text ? *Text : "(unset)";
    TScopedVariable Variable("XARN_STARTUPINFO", Text ? Text->c_str() : nullptr);
    TStartupInfo Info;
    EXPECT_FALSE(ReadStartupInfo(Info)) << Shown;
  }
}
