/*
 * Exercises the description editor TfEdit through its file life cycle. Open creates a missing file
 * with a placeholder line, Text and SetText move the body in and out, Modified tracks unsaved
 * edits, Save writes the body back, and CloseQuery decides whether the editor may close. Each test
 * works in its own TTempDir and reads the file back with ReadWholeFile to check what reached disk.
 * The close tests set the OnAsk callback before Open and record every TQuestion it receives, so
 * the answer they return decides whether CloseQuery saves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/Edit.h"
#include "support/TestSupport.h"

TEST(DescriptionEditor, AMissingFileIsMadeWithItsFirstLine) {
  TTempDir Dir;
  TfEdit Editor;
  ASSERT_TRUE(Editor.Open(Dir.File("prime.txt")));
  // Opening a missing file writes the placeholder to disk at once, so the file exists before any
  // save and Modified stays false.
  EXPECT_EQ(ReadWholeFile(Dir.File("prime.txt")), "Enter game description here.\n");
  EXPECT_EQ(Editor.Text(), "Enter game description here.\n");
  EXPECT_FALSE(Editor.Modified());
  // Open does not make missing parent directories, so this path cannot be created and Open reports
  // failure.
  EXPECT_FALSE(Editor.Open(Dir.File("no/such/dir/prime.txt")));
}

TEST(DescriptionEditor, SavingKeepsTheFilesOwnLineEnds) {
  TTempDir Dir;
  struct TCase {
    const char* Name;
    std::string Stored, Typed, Saved;
  };
  // Text always hands back bare LF, and Save turns typed LF text back into the style the file was
  // read with: New\nText\n saved to the CRLF file becomes New\r\nText\r\n.
  for (const TCase& Case : std::vector<TCase>{{"crlf.txt", "Old\r\nText\r\n", "New\nText\n", "New\r\nText\r\n"},
                                              {"lf.txt", "Old\nText\n", "New\nText\n", "New\nText\n"}}) {
    SCOPED_TRACE(Case.Name);
    WriteWholeFile(Dir.File(Case.Name), Case.Stored);
    TfEdit Editor;
    ASSERT_TRUE(Editor.Open(Dir.File(Case.Name)));
    EXPECT_EQ(Editor.Text(), "Old\nText\n");
    Editor.SetText(Case.Typed);
    EXPECT_TRUE(Editor.Modified());
    ASSERT_TRUE(Editor.Save());
    EXPECT_FALSE(Editor.Modified());
    EXPECT_EQ(ReadWholeFile(Dir.File(Case.Name)), Case.Saved);
  }
}

TEST(DescriptionEditor, ClosingWithChangesAsksWhetherToSave) {
  TTempDir Dir;
  struct TCase {
    const char* Name;
    bool Change;
    bool Answer;
    bool Asked;
    const char* After;
  };
  // Unchanged text closes without a question even though the answer would be yes. Changed text
  // asks once, and only a yes answer writes New to disk.
  for (const TCase& Case : std::vector<TCase>{{"unchanged", false, true, false, "Old\n"},
                                              {"changed, No", true, false, true, "Old\n"},
                                              {"changed, Yes", true, true, true, "New\n"}}) {
    SCOPED_TRACE(Case.Name);
    WriteWholeFile(Dir.File("game.txt"), "Old\n");
    TfEdit Editor;
    std::vector<TQuestion> Asked;
    Editor.OnAsk = [&](const TQuestion& Question) {
      Asked.push_back(Question);
      return Case.Answer;
    };
    ASSERT_TRUE(Editor.Open(Dir.File("game.txt")));
    if (Case.Change) Editor.SetText("New\n");
    // Declining to save still lets the editor close and leaves the old file in place.
    EXPECT_TRUE(Editor.CloseQuery());
    EXPECT_EQ(!Asked.empty(), Case.Asked);
    if (!Asked.empty()) {
      EXPECT_EQ(Asked[0].Text, "Save changes to this file?\r\n");
      EXPECT_EQ(Asked[0].Caption, "Exit editor");
    }
    EXPECT_EQ(ReadWholeFile(Dir.File("game.txt")), Case.After);
  }
}

TEST(DescriptionEditor, ASaveThatFailsKeepsTheEditorOpen) {
  TTempDir Dir;
  std::string Folder = Dir.File("DescFile");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  TfEdit Editor;
  Editor.OnAsk = [](const TQuestion&) { return true; };
  ASSERT_TRUE(Editor.Open(Folder + "/game.txt"));
  Editor.SetText("Typed with care\n");
  // The directory goes away under the editor (root may write anywhere, so
  // permissions would not stop it).
  ASSERT_EQ(::unlink((Folder + "/game.txt").c_str()), 0);
  ASSERT_EQ(::rmdir(Folder.c_str()), 0);
  // With the folder gone, the save behind the yes answer fails, so CloseQuery refuses to close and
  // the typed text stays in the editor, still marked modified.
  EXPECT_FALSE(Editor.CloseQuery());
  EXPECT_TRUE(Editor.Modified());
  EXPECT_EQ(Editor.Text(), "Typed with care\n");
}
