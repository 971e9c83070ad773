/*
 * Checks the change-log line built from a time, a table path and a call stack: two-digit year, no
 * milliseconds, the path copied as given with its spaces, then the two nearest callers.
 */
#include <gtest/gtest.h>

#include "tables/table_builder.h"

namespace {

TEST(ChangeLogEntry, DateTimeTableAndTheTwoCallers) {
  const platform::LocalTime now{2026, 3, 5, 14, 7, 9, 250};
  struct Case {
    // A frame's number prints beside the name of the frame outside it: TWORZ's 345 goes with
    // INIT_PAR.
    std::vector<platform::FrameInfo> frames;  // TWORZ's own frame innermost
    const char* entry;
  } cases[] = {
      {{{"MAIN", 0}, {"INIT_PAR", 12}, {"TWORZ", 345}},
       "03/05/26,14:07:09, plik: dane\\dowody, INIT_PAR(345), MAIN(12)"},
      {{{"OUTER", 3}, {"MAIN", 7}, {"INIT_PAR", 12}, {"TWORZ", 345}},
       "03/05/26,14:07:09, plik: dane\\dowody, INIT_PAR(345), MAIN(12)"},
      {{{"TWORZ", 5}}, "03/05/26,14:07:09, plik: dane\\dowody, (5), (0)"},
      {{}, "03/05/26,14:07:09, plik: dane\\dowody, (0), (0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tables::ChangeLogEntry(now, "dane\\dowody", c.frames), c.entry);
  }
  EXPECT_EQ(tables::ChangeLogEntry({2001, 12, 31, 0, 0, 0, 0}, " x ", {{"TWORZ", 1}}),
            "12/31/01,00:00:00, plik:  x , (1), (0)");
}

}  // namespace
