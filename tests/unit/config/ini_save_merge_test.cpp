// A save made by an object that read the file before another station saved its own change: the
// object's changes are made on the file as it is at the save, so the other station's change stays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/ini_file.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using config::TIniFile_X;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The program runs with the file-name rule on from its first instruction; so do these tests.
[[maybe_unused]] const bool kRuleOn = (testing_support::EnableFileNameRuleForAllTests(), true);

const char kStart[] =
    "top=1\r\n"
    "[System]\r\n"
    "SerProxy=NO\r\n"
    "\r\n"
    "[KASA1]\r\n"
    "PrinterName=p1\r\n"
    "Mode=m1\r\n"
    "\r\n";

TEST(IniSaveMerge, ChangesAreMadeOnTheFileAsItIsAtTheSave) {
  struct Case {
    const char* what;
    std::function<void(TIniFile_X&)> late;  // the object that read first and saves last
    const char* saved;
  };
  const std::vector<Case> cases = {
      {"a key in another section", [](TIniFile_X& ini) { ini.WriteString("KASA1", "Mode", "m2"); },
       "top=1\r\n[System]\r\nSerProxy=YES\r\n\r\n[KASA1]\r\nPrinterName=p1\r\nMode=m2\r\n\r\n"
       "[KASA2]\r\nPrinterName=p2\r\n\r\n"},
      {"the same key: the later save wins",
       [](TIniFile_X& ini) { ini.WriteString("System", "SerProxy", "LATE"); },
       "top=1\r\n[System]\r\nSerProxy=LATE\r\n\r\n[KASA1]\r\nPrinterName=p1\r\nMode=m1\r\n\r\n"
       "[KASA2]\r\nPrinterName=p2\r\n\r\n"},
      {"a new top-level key and a removed key",
       [](TIniFile_X& ini) {
         ini.WriteString("", "first", "0");
         ini.DeleteKey("KASA1", "PrinterName");
       },
       "first=0\r\ntop=1\r\n[System]\r\nSerProxy=YES\r\n\r\n[KASA1]\r\nMode=m1\r\n\r\n"
       "[KASA2]\r\nPrinterName=p2\r\n\r\n"},
      {"an erased section", [](TIniFile_X& ini) { ini.EraseSection("kasa1"); },
       "top=1\r\n[System]\r\nSerProxy=YES\r\n\r\n[KASA2]\r\nPrinterName=p2\r\n\r\n"},
      {"nothing changed: the save keeps the file", [](TIniFile_X&) {},
       "top=1\r\n[System]\r\nSerProxy=YES\r\n\r\n[KASA1]\r\nPrinterName=p1\r\nMode=m1\r\n\r\n"
       "[KASA2]\r\nPrinterName=p2\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScopedWorkDir dir;
    WriteFile("vat.ini", kStart);
    auto late = TIniFile_X::New("vat.ini");
    auto early = TIniFile_X::New("vat.ini");
    early->WriteString("System", "SerProxy", "YES");
    early->WriteString("KASA2", "PrinterName", "p2");
    early->UpdateFile();
    c.late(*late);
    late->UpdateFile();
    EXPECT_EQ(ReadFile("vat.ini"), c.saved);
    // The object now holds what it saved, and a second save changes nothing.
    EXPECT_EQ(config::FormatIni(late->Contents), c.saved);
    late->UpdateFile();
    EXPECT_EQ(ReadFile("vat.ini"), c.saved);
  }
}

// SETCFGVALUE through an object that GETCONFIG left in the slot before another station saved.
TEST(IniSaveMerge, ASaveThroughAnOlderStoreObjectKeepsAnotherStationsSave) {
  testing_support::ScopedWorkDir dir;
  WriteFile("vat.ini", kStart);
  setenv("COMPUTERNAME", "KASA1", 1);
  auto kept = config::GETCONFIG();
  auto other = TIniFile_X::New("vat.ini");
  other->WriteString("KASA2", "PrinterName", "p2");
  other->UpdateFile();
  EXPECT_EQ(config::SETCFGVALUE("PRINTERNAME", "new").text(), "p1");
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(ReadFile("vat.ini"),
            "top=1\r\n[System]\r\nSerProxy=NO\r\n\r\n[KASA1]\r\nPrinterName=new\r\nMode=m1\r\n"
            "\r\n[KASA2]\r\nPrinterName=p2\r\n\r\n");
}

}  // namespace
