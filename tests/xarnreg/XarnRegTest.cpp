/*
 * Runs the xarnreg command-line tool as a child process against a temporary registry store, which
 * it selects through the XARN_REGISTRY environment variable, and checks the output text and exit
 * codes. Exit code 0 means success, 1 a missing key or value, 2 a refused command line and 3 a
 * failed import. Some tests also write or read the store directly through the registry API, to
 * show that the tool and that API agree on stored bytes. Other tests cover export and import round
 * trips, and an export with --replace that makes a key on another store match exactly, where a
 * faulty import text changes nothing.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "xarnreg/RegText.h"

namespace {

// XARN_BINARY_DIR is the build directory; the tool is looked up under its bin folder.
const std::string Tool = std::string(XARN_BINARY_DIR) + "/bin/xarnreg";
const std::string Config = "Software\\Quenmark\\Vantrel Game Server\\Configuration";

class XarnRegTest : public ::testing::Test {
 protected:
  TProgramResult Run(const std::vector<std::string>& Arguments, const std::string& Input = "") {
    // Passes XARN_REGISTRY pointing at this fixture's store, so each test works on its own
    // temporary data.
    return RunProgram(Tool, Arguments, {{"XARN_REGISTRY", Store.Path()}}, Input);
  }
  TTempRegistry Store;
};

}  // namespace

TEST_F(XarnRegTest, SetGetListAndDelete) {
  EXPECT_EQ(Run({"set", Config, "Port", "2323"}).ExitCode, 0);
  EXPECT_EQ(Run({"set", Config, "Count", "16", "--type", "REG_DWORD"}).ExitCode, 0);
  // The lowercase "port" finds "Port", so value names match without regard to case.
  auto Got = Run({"get", Config, "port"});
  EXPECT_EQ(Got.ExitCode, 0);
  EXPECT_EQ(Got.Output, "2323\n");
  EXPECT_EQ(Run({"get", Config, "Count"}).Output, "16\n");

  auto Listed = Run({"list", "Software\\Quenmark\\Vantrel Game Server"});
  // Listing a key with subkeys prints each subkey with a trailing backslash; listing values prints
  // name, type and data separated by tabs, in the order they were set.
  EXPECT_EQ(Listed.Output, "Configuration\\\n");
  EXPECT_EQ(Run({"list", Config}).Output, "Port\tREG_SZ\t2323\nCount\tREG_DWORD\t16\n");

  // What the server wrote is what the tool reads, and the reverse.
  HKEY Key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Config, &Key), ERROR_SUCCESS);
  std::vector<uint8_t> Data;
  DWORD Type = 0;
  ASSERT_EQ(RegQueryValueEx(Key, "Port", &Type, &Data, 100), ERROR_SUCCESS);
  // The REG_SZ bytes stored by the tool include a terminating zero, as the registry API reads
  // them.
  EXPECT_EQ(Data, (std::vector<uint8_t>{'2', '3', '2', '3', 0}));

  EXPECT_EQ(Run({"delete", Config, "Port"}).ExitCode, 0);
  EXPECT_EQ(Run({"get", Config, "Port"}).ExitCode, 1);
  // Deleting an ancestor key removes everything below it, so later lookups under Config find
  // nothing.
  EXPECT_EQ(Run({"delete", "Software\\Quenmark"}).ExitCode, 0);
  EXPECT_EQ(Run({"get", Config, "Count"}).ExitCode, 1);
  EXPECT_EQ(Run({"list", Config}).ExitCode, 1);
}

TEST_F(XarnRegTest, RefusesWhatItCannotDoWithAReason) {
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitCode;
  };
  // Each of these is refused with exit 2 before any work is done: no command, a missing value
  // name, an unknown command, an unsupported type, a negative DWORD, an empty key, or --replace
  // used where it does not apply. An import file that cannot be read gives 3.
  for (const TCase& Case : std::vector<TCase>{{{}, 2},
                                              {{"get", Config}, 2},
                                              {{"frobnicate"}, 2},
                                              {{"set", Config, "X", "1", "--type", "REG_QWORD"}, 2},
                                              {{"set", Config, "X", "-1", "--type", "REG_DWORD"}, 2},
                                              {{"delete", ""}, 2},
                                              {{"export", "--replace"}, 2},
                                              {{"get", Config, "Port", "--replace"}, 2},
                                              {{"import", "/nonexistent/file"}, 3}}) {
    auto Result = Run(Case.Arguments);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << (Case.Arguments.empty() ? "" : Case.Arguments[0]);
    // Every refusal must print something, either on the error stream or on standard output.
    EXPECT_FALSE(Result.Errors.empty() && Result.Output.empty());
  }
  auto Broken = Run({"import", "-"}, "[Software]\n\"x\"=REG_SZ:\"unterminated\n");
  EXPECT_EQ(Broken.ExitCode, 3);
  EXPECT_NE(Broken.Errors.find("line 2"), std::string::npos) << Broken.Errors;
}

TEST_F(XarnRegTest, ExportThenImportGivesTheSameStore) {
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Config, &Key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Key, "Quoted", "say \"hi\" \\ there\x01\xff"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(Key, "Expand", "$HOME/x", REG_EXPAND_SZ), ERROR_SUCCESS);
  const uint8_t Odd[] = {'a', 0, 'b'};  // a text with a zero inside keeps its bytes
  ASSERT_EQ(RegSetValueEx(Key, "Odd", REG_SZ, Odd, 3), ERROR_SUCCESS);
  const uint8_t Binary[] = {1, 2, 255};
  ASSERT_EQ(RegSetValueEx(Key, "Binary", REG_BINARY, Binary, 3), ERROR_SUCCESS);
  // Nested subkeys that hold no values must also survive the round trip.
  ASSERT_EQ(RegCreateKeyEx(Key, "Sub\\Deeper", nullptr), ERROR_SUCCESS);

  auto Exported = Run({"export"});
  ASSERT_EQ(Exported.ExitCode, 0) << Exported.Errors;
  TTempRegistry Other;
  auto Imported = RunProgram(Tool, {"import", "-"}, {{"XARN_REGISTRY", Other.Path()}}, Exported.Output);
  ASSERT_EQ(Imported.ExitCode, 0) << Imported.Errors;
  auto Again = RunProgram(Tool, {"export"}, {{"XARN_REGISTRY", Other.Path()}});
  // Exporting the imported store gives identical text, so nothing was lost, added or reordered.
  EXPECT_EQ(Again.Output, Exported.Output);
  // In the export, quotes and backslashes are escaped with a backslash, and the two raw bytes are
  // written as \x escapes.
  EXPECT_NE(Exported.Output.find("\"Quoted\"=REG_SZ:\"say \\\"hi\\\" \\\\ there\\x01\\xff\""), std::string::npos)
      << Exported.Output;
}

// Bans kept alike on several servers: one server's list, exported with
// --replace, makes another's list exactly the same, a ban lifted included.
TEST_F(XarnRegTest, ReplacingExportMakesAnotherStoresListTheSame) {
  const std::string Banned = "Software\\Quenmark\\Vantrel Game Server\\Domains\\Banned";
  TTempRegistry Other;
  auto OnOther = [&](const std::vector<std::string>& Arguments, const std::string& Input = "") {
    return RunProgram(Tool, Arguments, {{"XARN_REGISTRY", Other.Path()}}, Input);
  };
  for (auto [Name, Address] : {std::pair{"0", "203.0.113.7"}, {"1", "198.51.100.*"}})
    ASSERT_EQ(Run({"set", Banned, Name, Address}).ExitCode, 0);
  for (auto [Name, Address] : {std::pair{"0", "192.0.2.1"}, {"1", "192.0.2.2"}, {"2", "192.0.2.3"}})
    ASSERT_EQ(OnOther({"set", Banned, Name, Address}).ExitCode, 0);
  // Port lies outside the banned-list key, so the replacing import must leave it alone.
  ASSERT_EQ(OnOther({"set", Config, "Port", "23"}).ExitCode, 0);

  auto Exported = Run({"export", "--replace", Banned});
  ASSERT_EQ(Exported.ExitCode, 0) << Exported.Errors;
  auto Imported = OnOther({"import", "-"}, Exported.Output);
  ASSERT_EQ(Imported.ExitCode, 0) << Imported.Errors;
  // The other store's entry "2" is gone, so the replacing export deletes the key before writing
  // its values.
  EXPECT_EQ(OnOther({"list", Banned}).Output, "0\tREG_SZ\t203.0.113.7\n1\tREG_SZ\t198.51.100.*\n");
  EXPECT_EQ(OnOther({"get", Config, "Port"}).Output, "23\n");  // nothing beside the list changes

  // A store that never had the list takes it the same way.
  TTempRegistry Fresh;
  // Deleting a key that never existed does not make the import fail.
  auto Into = RunProgram(Tool, {"import", "-"}, {{"XARN_REGISTRY", Fresh.Path()}}, Exported.Output);
  EXPECT_EQ(Into.ExitCode, 0) << Into.Errors;

  // A text with a fault anywhere deletes nothing, even before the fault.
  struct TCase {
    const char* Text;
    const char* Line;
  };
  // Each text starts by deleting the top key and has a fault later on: an unclosed string, an
  // empty key name, an unclosed bracket, or a value before any key header.
  for (const TCase& Case : std::vector<TCase>{{"[-Software\\\\Quenmark]\n[X]\n\"a\"=REG_SZ:\"open\n", "line 3"},
                                              {"[-Software\\\\Quenmark]\n[-]\n", "line 2"},
                                              {"[-Software\\\\Quenmark\n", "line 1"},
                                              {"[-Software\\\\Quenmark]\n\"a\"=REG_SZ:\"x\"\n", "line 2"}}) {
    auto Broken = OnOther({"import", "-"}, Case.Text);
    EXPECT_EQ(Broken.ExitCode, 3) << Case.Text;
    EXPECT_NE(Broken.Errors.find(Case.Line), std::string::npos) << Broken.Errors;
    EXPECT_EQ(OnOther({"get", Config, "Port"}).Output, "23\n") << Case.Text;
  }
}
