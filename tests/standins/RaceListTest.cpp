/*
 * Tests the race list: which lines ReadRaceIds takes as IDs, that TRaceList rewrites text
 * unchanged and finds IDs with exact case, the fields MakeRace fills in, and what ValidRaceId
 * accepts.
 */
#include <gtest/gtest.h>

#include "standins/RaceList.h"

TEST(RaceList, TheServerReadsEveryExactRaceIdLine) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Ids;
  };
  // Only lines that begin exactly with "RaceID=" count. The value is everything after the first
  // '=', with a trailing CR removed.
  for (const TCase& Case : std::vector<TCase>{
           {"RacePlural=Kra\nRaceID=K\nStartNumber=3\n", {"K"}},
           {"raceid=K\nRaceId=L\n RaceID=M\nRaceID =N\n", {}},  // other spellings are not the key
           {"RaceID=A\r\nRaceID=B\r\n", {"A", "B"}},            // written with CR LF
           {"RaceID=A=B\nRaceID=\n", {"A=B", ""}},
           {"RaceID=X\nRacePlural=Y\nRaceID=Z", {"X", "Z"}},  // no final line end
       }) {
    EXPECT_EQ(ReadRaceIds(Case.Text), Case.Ids) << Case.Text;
  }
}

TEST(RaceList, RewritingKeepsLinesItDoesNotKnow) {
  const std::string Text =
      "; made by hand\n"
      "RaceID=Early\n"
      "RacePlural=Kra\n"
      "RaceID=Kra\n"
      "Homeworld=Krath\n"
      "FlagShy=T\n"
      "RacePlural=Zhul\n"
      "RaceID=Zhul\n";
  TRaceList List;
  List.Parse(Text);
  // Records start at each RacePlural, so the comment line and RaceID=Early before the first one
  // belong to no record.
  ASSERT_EQ(List.Races.size(), 2u);
  EXPECT_EQ(List.Text(), Text);
  EXPECT_EQ(List.FindById("Kra")->Value("Homeworld"), "Krath");
  EXPECT_EQ(List.FindById("kra"), nullptr);
  List.Races.erase(List.Races.begin());
  // Erasing the first record removes Kra, but Early stays as text outside the records.
  EXPECT_EQ(ReadRaceIds(List.Text()), (std::vector<std::string>{"Early", "Zhul"}));
}

TEST(RaceList, NewRacesHaveEveryFieldTheCommandCenterShows) {
  TRaceRecord Race = MakeRace("Kra", "Kra", 3, 12, "TF", "");
  for (const char* Key : {"RacePlural", "RaceID", "StartNumber", "MaxNumber", "StartDay", "MaxDay"})
    EXPECT_FALSE(Race.Value(Key).empty()) << Key;
  EXPECT_EQ(Race.Lines.front(), "RacePlural=Kra");
  // With "TF" passed, FlagShowRank reads T, while FlagOrganization and FlagRegen read F.
  EXPECT_EQ(Race.Value("FlagShowRank"), "T");
  EXPECT_EQ(Race.Value("FlagOrganization"), "F");
  EXPECT_EQ(Race.Value("FlagRegen"), "F");
}

TEST(RaceList, ARaceIdIsOneWordOfLettersAndDigits) {
  // Fifteen characters are accepted and sixteen refused.
  for (const char* Good : {"Kra", "Zhul2", "ABCDEFGHIJKLMNO"}) EXPECT_TRUE(ValidRaceId(Good)) << Good;
  for (const char* Bad : {"", "Two Words", "A=B", "Kra\r", "ABCDEFGHIJKLMNOP", "Zh-ul"})
    EXPECT_FALSE(ValidRaceId(Bad)) << Bad;
}
