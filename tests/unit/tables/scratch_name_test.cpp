#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tables/scratch_file.h"

namespace {

// Both kinds of scratch name, each walked along its cycle: the name a number gives and the name
// that follows it.
TEST(ScratchNames, NameAndTheNameAfterIt) {
  struct Case {
    const char* stem;
    long long number;
    std::string name;
    std::string next;
  };
  const Case cases[] = {
      {"strukt", 7, "strukt07", "strukt08"},
      {"strukt", 1, "strukt01", "strukt02"},
      {"strukt", 99, "strukt99", "strukt00"},
      {"strukt", 0, "strukt00", "strukt01"},
      {"strukt", 100, "strukt00", "strukt01"},
      {"strukt", 342, "strukt00", "strukt01"},
      {"strukt", -5, "strukt-5", "strukt-4"},
      {"strukt", -1, "strukt-1", "strukt00"},
      {"libramat.dbf~", 0, "libramat.dbf~00", "libramat.dbf~01"},
      {"libramat.dbf~", 41, "libramat.dbf~41", "libramat.dbf~42"},
      {"DOWOD.LOG~", 99, "DOWOD.LOG~99", "DOWOD.LOG~00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stem) + " " + std::to_string(c.number));
    const std::string name = tables::ScratchName(c.stem, c.number);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(tables::ScratchName(c.stem, tables::NextScratchNumber(c.stem, name)), c.next);
  }
}

// A whole cycle from any start meets each of the hundred names once and comes back to the start.
TEST(ScratchNames, ACycleMeetsEveryNameOnce) {
  for (const long long first : {0LL, 1LL, 58LL, 99LL}) {
    std::string name = tables::ScratchName("strukt", first);
    const std::string start = name;
    std::set<std::string> seen;
    for (int n = 0; n < tables::kScratchNames; ++n) {
      EXPECT_TRUE(seen.insert(name).second) << name;
      name = tables::ScratchName("strukt", tables::NextScratchNumber("strukt", name));
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(name, start);
  }
}

}  // namespace
