/*
 * Checks that SplitAuthorizedKey breaks one authorized-keys line into options, key type, base64
 * body and comment, and that it refuses lines that carry no usable key. Each case parses into a
 * fresh TAuthorizedKey, so fields left over from an earlier case cannot hide a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/AuthorizedKey.h"

namespace {

// Shared key body for every case; each accepted line must hand it back unchanged in Base64,
// whatever surrounds it.
const std::string Blob = "AAAAC3NzaC1lZDI1NTE5AAAAIPq3Ul0a+b/c9=";

TEST(AuthorizedKey, ALineSplitsIntoOptionsTypeBlobAndComment) {
  struct TCase {
    std::string Line;
    std::string Options, Type, Comment;
  };
  // The cases cover a bare type and key; leading blanks and a tab, with the trailing blanks and CR
  // LF stripped from a comment that itself holds spaces; and an options field whose quoted value
  // holds blanks, so the split must follow the quotes and not the first blank.
  for (const TCase& Case : std::vector<TCase>{
           {"ssh-ed25519 " + Blob, "", "ssh-ed25519", ""},
           {"  ssh-ed25519\t" + Blob + "  boss@desk at home \r\n", "", "ssh-ed25519", "boss@desk at home"},
           {"ecdsa-sha2-nistp256 " + Blob + " c", "", "ecdsa-sha2-nistp256", "c"},
           {"no-pty,from=\"10.0.0.*\" ssh-rsa " + Blob + " ops", "no-pty,from=\"10.0.0.*\"", "ssh-rsa", "ops"},
           // A quoted option value may hold blanks and an escaped quote.
           {"command=\"echo \\\"a b\\\"\",no-pty ssh-ed25519 " + Blob, "command=\"echo \\\"a b\\\"\",no-pty",
            "ssh-ed25519", ""},
       }) {
    SCOPED_TRACE(Case.Line);
    TAuthorizedKey Key;
    ASSERT_TRUE(SplitAuthorizedKey(Case.Line, Key));
    EXPECT_EQ(Key.Options, Case.Options);
    EXPECT_EQ(Key.Type, Case.Type);
    EXPECT_EQ(Key.Base64, Blob);
    EXPECT_EQ(Key.Comment, Case.Comment);
  }
}

TEST(AuthorizedKey, LinesThatHoldNoKeyAreRefused) {
  // The refused lines are blank text, a commented-out key, a type with no key, a body outside
  // base64, an unclosed quote, options followed only by a type, and a line past
  // MaxAuthorizedKeyLine.
  for (const std::string& Line : std::vector<std::string>{
           "", "   \t", "# ssh-ed25519 " + Blob, "ssh-ed25519", "ssh-ed25519   ", "ssh-ed25519 not*base64",
           "from=\"10.0.0.1 ssh-ed25519 " + Blob,  // the quote never closes
           "no-pty ssh-ed25519", "ssh-ed25519 " + std::string(MaxAuthorizedKeyLine, 'A')}) {
    TAuthorizedKey Key;
    EXPECT_FALSE(SplitAuthorizedKey(Line, Key)) << Line.substr(0, 80);
    // A refusal must leave Type and Base64 empty, so a caller never sees half a parse.
    EXPECT_TRUE(Key.Type.empty() && Key.Base64.empty());
  }
}

}  // namespace
