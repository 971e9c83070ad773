#include "config/config_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "console/console.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "platform/lifecycle.h"
#include "platform/system_error.h"
#include "tables/tables.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace {

using config::CfgValue;
using config::GETCFGVALUE;
using config::SETCFGVALUE;

// The program runs with the file-name rule on from its first instruction; so do these tests.
[[maybe_unused]] const bool kRuleOn = (testing_support::EnableFileNameRuleForAllTests(), true);

using testing_support::ReadFile;
using testing_support::WriteFile;

void SetStation(const char* name) {
  if (name == nullptr) {
    unsetenv("COMPUTERNAME");
  } else {
    setenv("COMPUTERNAME", name, 1);
  }
}

// Every test sets the station it needs; none leaves one behind for the next.
class ConfigStore : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("COMPUTERNAME"); }
  testing_support::ScopedWorkDir dir_;
};

const char kVatIni[] =
    "Mode=top mode\r\n"
    "SerProxy=top\r\n"
    "[System]\r\n"
    "SerProxy=SYS\r\n"
    "Mode=system mode\r\n"
    "Com1IpPort=7001x\r\n"
    "Com1IpAddr=10.0.0.1\r\n"
    "PrinterName=system printer\r\n"
    "[KASA1]\r\n"
    "SerProxy=YES\r\n"
    "Mode=station mode\r\n"
    "Com1IpAddr=\r\n"
    "PrinterName= \t \r\n"
    "[kasa2]\r\n"
    "Com2IpPort= 12 \r\n"
    "Com2IpAddr=host2 \r\n";

CfgValue Text(const char* text) { return CfgValue::Text(text); }
CfgValue Number(double number) { return CfgValue::Number(number); }

TEST_F(ConfigStore, ScopesAndFallbacks) {
  WriteFile("vat.ini", kVatIni);
  struct Case {
    const char* station;  // COMPUTERNAME, or nullptr when unset
    const char* name;
    std::optional<std::string_view> section;
    CfgValue expected;
  } cases[] = {
      {"KASA1", "SERPROXY_MODE", std::nullopt, Text("YES")},
      {"kasa1", "SERPROXY_MODE", std::nullopt, Text("YES")},   // sections match in any case
      {"KASA3", "SERPROXY_MODE", std::nullopt, Text("SYS")},   // no station section
      {"KASA1", "COM1_ADDR", std::nullopt, Text("10.0.0.1")},  // empty in the station section
      {"KASA1", "PRINTERNAME", std::nullopt, Text("system printer")},  // blanks only
      {"KASA1", "TERMINAL_MODE", std::nullopt, Text("system mode")},
      {"KASA1", "TERMINAL_MODE", "KASA1", Text("system mode")},  // scope D ignores the section
      {"KASA1", "COM1_PORT", std::nullopt, Number(7001)},
      {"KASA1", "COM2_PORT", std::nullopt, Number(0)},  // nowhere
      {"KASA2", "COM2_PORT", std::nullopt, Number(12)},
      {"KASA2", "COM2_ADDR", std::nullopt, Text("host2 ")},  // untrimmed
      {"KASA1", "COM2_ADDR", std::nullopt, CfgValue()},
      {"KASA1", "PRINTERTYPE", std::nullopt, CfgValue()},
      {"KASA1", "SERPROXY_MODE", "kasa2", Text("SYS")},
      {"KASA1", "SERPROXY_MODE", "", Text("top")},  // an empty section is kept: the top keys
      {nullptr, "SERPROXY_MODE", std::nullopt, Text("top")},
      {"", "SERPROXY_MODE", std::nullopt, Text("top")},
      {nullptr, "TERMINAL_MODE", std::nullopt, Text("system mode")},
      {nullptr, "COM1_ADDR", std::nullopt, Text("10.0.0.1")},
      {nullptr, "", std::nullopt, CfgValue()},
  };
  for (const Case& c : cases) {
    SetStation(c.station);
    EXPECT_EQ(GETCFGVALUE(c.name, c.section), c.expected)
        << (c.station ? c.station : "(unset)") << " " << c.name << " "
        << (c.section ? std::string(*c.section) : "(default)");
  }
  EXPECT_EQ(ReadFile("vat.ini"), kVatIni);  // reading never writes
}

TEST_F(ConfigStore, SaveGoesToTheSectionNamedWhateverTheScope) {
  WriteFile("vat.ini", kVatIni);
  SetStation("NEWPC");
  EXPECT_EQ(SETCFGVALUE("PRINTERNAME", "HP"), Text("system printer"));
  EXPECT_EQ(GETCFGVALUE("PRINTERNAME"), Text("HP"));
  EXPECT_EQ(SETCFGVALUE("TERMINAL_MODE", "X"), Text("system mode"));
  EXPECT_EQ(GETCFGVALUE("TERMINAL_MODE"), Text("system mode"));
  EXPECT_EQ(SETCFGVALUE("COM1_PORT", "8000"), Number(7001));
  EXPECT_EQ(SETCFGVALUE("COM1_PORT", "9000"), Number(8000));
  const std::string file = ReadFile("vat.ini");
  const std::string tail = "[NEWPC]\r\nPrinterName=HP\r\nMode=X\r\nCom1IpPort=9000\r\n\r\n";
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
  EXPECT_EQ(file.substr(0, 14), "Mode=top mode\r");
}

// A deleted key lets the station fall back to [System]; it goes from the section named only, in
// memory until Commit, which makes the deletion on the file as it is then, keeping another
// station's save in between.
TEST_F(ConfigStore, DeleteValueRemovesTheKeyOfTheSectionNamedAndCommitSavesIt) {
  WriteFile("vat.ini", kVatIni);
  SetStation("KASA1");
  std::unique_ptr<config::Config> store = config::Config::New();
  EXPECT_EQ(store->ReadValue("KASA1", "SERPROXY_MODE"), Text("YES"));
  EXPECT_EQ(store->DeleteValue("KASA1", "SERPROXY_MODE"), CfgValue());
  EXPECT_EQ(store->ReadValue("KASA1", "SERPROXY_MODE"), Text("SYS"));
  EXPECT_EQ(store->DeleteValue("KASA1", "SERPROXY_MODE"), CfgValue());  // nothing left there
  EXPECT_EQ(store->ReadValue("System", "SERPROXY_MODE"), Text("SYS"));
  EXPECT_EQ(store->ReadValue("kasa2", "COM2_PORT"), Number(12));  // sections in any case
  EXPECT_EQ(store->DeleteValue("kasa2", "COM2_PORT"), CfgValue());
  EXPECT_EQ(store->ReadValue("NOSUCH", "COM1_ADDR"), Text("10.0.0.1"));
  EXPECT_EQ(store->DeleteValue("NOSUCH", "COM1_ADDR"), CfgValue());
  EXPECT_EQ(store->ReadValue("", "SERPROXY_MODE"), Text("top"));  // names "[]": none here
  EXPECT_EQ(store->DeleteValue("", "SERPROXY_MODE"), CfgValue());
  EXPECT_EQ(store->ReadValue("", "SERPROXY_MODE"), Text("top"));
  EXPECT_EQ(ReadFile("vat.ini"), kVatIni);  // in memory until Commit

  auto other = config::TIniFile_X::New("vat.ini");
  other->WriteString("KASA1", "PrinterName", "other station");
  ASSERT_FALSE(other->UpdateFile().failed());

  ASSERT_TRUE(store->Commit());
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE"), Text("SYS"));
  EXPECT_EQ(GETCFGVALUE("PRINTERNAME"), Text("other station"));
  EXPECT_EQ(GETCFGVALUE("COM2_PORT", "KASA2"), Number(0));
  EXPECT_EQ(GETCFGVALUE("COM2_ADDR", "KASA2"), Text("host2 "));
  EXPECT_EQ(GETCFGVALUE("COM1_ADDR", "System"), Text("10.0.0.1"));
  const std::string file = ReadFile("vat.ini");
  EXPECT_NE(file.find("[KASA1]\r\nMode=station mode\r\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("SerProxy=YES"), std::string::npos) << file;
  EXPECT_NE(file.find("SerProxy=SYS"), std::string::npos) << file;
}

TEST_F(ConfigStore, WithoutComputerNameSavesGoAboveTheFirstSection) {
  WriteFile("vat.ini", "; suite settings\r\n[System]\r\nSerProxy=NO\r\n");
  SetStation(nullptr);
  EXPECT_EQ(SETCFGVALUE("SERPROXY_MODE", "YES"), Text("NO"));
  EXPECT_EQ(ReadFile("vat.ini"),
            "SerProxy=YES\r\n; suite settings\r\n[System]\r\nSerProxy=NO\r\n\r\n");
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE"), Text("YES"));
  SetStation("KASA9");
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE"), Text("NO"));
}

TEST_F(ConfigStore, MissingFileIsCreatedEmpty) {
  SetStation("KASA1");
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE"), CfgValue());
  EXPECT_EQ(GETCFGVALUE("COM1_PORT"), Number(0));
  EXPECT_EQ(ReadFile("vat.ini"), "");
}

TEST_F(ConfigStore, EveryCallReadsTheFileAfresh) {
  WriteFile("vat.ini", "[System]\r\nSerProxy=NO\r\n");
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE", "System"), Text("NO"));
  WriteFile("vat.ini", "[System]\nSerProxy=YES\n");  // another program, LF line ends
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE", "System"), Text("YES"));
}

TEST_F(ConfigStore, GetConfigLeavesItsObjectForTheNextCall) {
  WriteFile("vat.ini", "[System]\r\nSerProxy=NO\r\n");
  SetStation("KASA1");
  std::shared_ptr<config::Config> held = config::GETCONFIG();
  EXPECT_EQ(config::GETCONFIG(), held);
  EXPECT_EQ(held->SaveValue("System", "SERPROXY_MODE", "IN MEMORY"), Text("NO"));
  // The next call uses the object as it stands, then empties the slot.
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE"), Text("IN MEMORY"));
  EXPECT_EQ(GETCFGVALUE("SERPROXY_MODE"), Text("NO"));
  EXPECT_NE(config::GETCONFIG(), held);
  // The holder keeps a working object.
  EXPECT_TRUE(held->IsSection("SYSTEM"));
  EXPECT_FALSE(held->IsSection("KASA1"));
  EXPECT_EQ(held->ReadValue("System", "SERPROXY_MODE"), Text("IN MEMORY"));
  EXPECT_EQ(held->DeleteValue("System", "SERPROXY_MODE"), CfgValue());
  EXPECT_EQ(held->ReadValue("System", "SERPROXY_MODE"), CfgValue());
  EXPECT_TRUE(held->DeleteSection("system"));
  EXPECT_FALSE(held->IsSection("System"));
  EXPECT_EQ(ReadFile("vat.ini"), "[System]\r\nSerProxy=NO\r\n");
  EXPECT_TRUE(held->Commit());
  EXPECT_EQ(ReadFile("vat.ini"), "");
  GETCFGVALUE("SERPROXY_MODE");  // leaves the slot empty for the next test
}

TEST_F(ConfigStore, SavingTheEmptyNameIsRefusedButTheFileIsRewritten) {
  WriteFile("vat.ini", "\r\n[System]\r\n=empty key\r\n");
  SetStation("System");
  testing::internal::CaptureStderr();
  EXPECT_EQ(SETCFGVALUE("", "x"), Text("empty key"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(config::LastSetCfgError().text, "Must specify an identifier");
  EXPECT_EQ(ReadFile("vat.ini"), "[System]\r\n=empty key\r\n\r\n");
  // The next set that stores its value leaves no failure behind.
  SETCFGVALUE("SERPROXY_MODE", "YES");
  EXPECT_FALSE(config::LastSetCfgError().failed());
}

// A save that cannot write vat.ini says so to its caller, and nothing goes to standard error
// (where it would land in the middle of the screen).
TEST_F(ConfigStore, ACommitThatCannotWriteReturnsFalseAndPrintsNothing) {
  SetStation("System");
  ASSERT_EQ(platform::MakeDirectory("vat.ini"), 0);  // no file can stand in its place
  testing::internal::CaptureStderr();
  std::unique_ptr<config::Config> store = config::Config::New();
  store->SaveValue("System", "SERPROXY_MODE", "YES");
  const bool committed = store->Commit();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(committed);
  // Why, in the system's words, with the failed call and the file.
  EXPECT_EQ(store->last_error().system.native, EISDIR);
  EXPECT_EQ(config::IniErrorText(store->last_error()),
            "Cannot write vat.ini: " + platform::NativeErrorWords(EISDIR));
  EXPECT_EQ(platform::DescribeSystemError(store->last_error().system),
            platform::NativeErrorText(EISDIR) + " in save of vat.ini");
  store.reset();
  SETCFGVALUE("SERPROXY_MODE", "YES");
  EXPECT_EQ(config::LastSetCfgError().system.native, EISDIR);
}

// The check screen runs in a child process: it ends the program.
TEST_F(ConfigStore, UnknownNameShowsTheCheckScreenAndEndsTheProgram) {
  WriteFile("vat.ini", "[System]\r\nSerProxy=YES\r\n");
  for (const char* name : {"serproxy_mode", "COM3_ADDR"}) {
    SCOPED_TRACE(name);
    platform::RemoveFile("screen.txt");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testing_support::ResetConsole();
      auto presenter = std::make_unique<console::HeadlessPresenter>();
      console::HeadlessPresenter* keys = presenter.get();
      keys->PushKeys({'x', 'y'});
      console::SetPresenter(std::move(presenter));
      tables::CREATE_TABLE("open", {{"NAME", "C", 5, 0}});
      tables::SELECT_AREA(5);
      tables::OPEN_TABLE("open", "", true);
      platform::AddExitStep([keys] {
        // Exit steps run before the release hooks: what they see is the stop path's own doing.
        std::string dump = "area " + std::to_string(tables::CURRENT_AREA()) + ", table in 5: ";
        tables::SELECT_AREA(5);
        dump += tables::AREA_USED() ? "open\n" : "closed\n";
        for (int row = 0; row < 5; ++row) dump += console::GetScreen().RowText(row) + "|\n";
        dump += "keys left " + std::to_string(keys->pending_keys()) + "\n";
        platform::ReplaceFileContents("screen.txt", dump);
      });
      GETCFGVALUE(name);
      _exit(7);  // never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string blank(80, ' ');
    auto row = [&](const std::string& text) { return text + blank.substr(text.size()) + "|\n"; };
    EXPECT_EQ(ReadFile("screen.txt"), "area 1, table in 5: closed\n" + row("") +
                                          row(std::string(30, '=')) +
                                          row(std::string("Testerze sprawdz parametr  ") + name) +
                                          row("") + row("") + "keys left 1\n");
  }
}

}  // namespace
