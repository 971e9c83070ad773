/*
 * Checks that the enabled name rule trims outer spaces and tabs and lowers ASCII capitals, leaving
 * inner spaces and other bytes alone.
 */
#include <gtest/gtest.h>

#include "platform/file_name.h"

namespace {

TEST(FileNameRule, TrimsAndLowerCasesEveryPartWhenOn) {
  platform::EnableFileNameRule();
  struct Case {
    const char* given;
    const char* used;
    // Differs from used only in the backslash row: HostPath also turns the separator into a slash.
    const char* host;
  } cases[] = {
      {"  LIBRAMAT.DBF ", "libramat.dbf", "libramat.dbf"},
      {"DOWOD.LOG", "dowod.log", "dowod.log"},
      {"Dane\\DOWODY.dbf", "dane\\dowody.dbf", "dane/dowody.dbf"},
      {"\tStrukt01.DBF\t", "strukt01.dbf", "strukt01.dbf"},
      {"   ", "", ""},
      {"a b.dbf", "a b.dbf", "a b.dbf"},
      {"\xC4\x8C.DBF", "\xC4\x8C.dbf", "\xC4\x8C.dbf"},  // bytes above 0x7F stay as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ApplyFileNameRule(c.given), c.used) << c.given;
    EXPECT_EQ(platform::HostPath(c.given), c.host) << c.given;
  }
}

}  // namespace
