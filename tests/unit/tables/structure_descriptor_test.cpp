/*
 * Checks the parser that turns a comma-separated structure text into a table name and field rows
 * of name, type, width and decimals. Rows() flattens the parsed values into plain Row structs, so
 * the tests can compare whole lists with == and gtest can print them through << when they differ.
 * The last test feeds a long irregular text and bounds the number of rows.
 */
#include "tables/structure_descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tables::ParseStructureDescriptor;
using tables::Value;

struct Row {
  std::string name, type;
  long long width, decimals;
};

std::vector<Row> Rows(const tables::StructureDescriptor& parsed) {
  std::vector<Row> rows;
  for (const auto& row : parsed.rows) {
    EXPECT_EQ(row.size(), 4u);
    EXPECT_TRUE(row[0].is_text() && row[1].is_text() && row[2].is_number() && row[3].is_number());
    rows.push_back({row[0].text(), row[1].text(), row[2].AsInteger(), row[3].AsInteger()});
  }
  return rows;
}

bool operator==(const Row& a, const Row& b) {
  return a.name == b.name && a.type == b.type && a.width == b.width && a.decimals == b.decimals;
}

// Found by gtest through argument-dependent lookup, as std::vector finds the == above, so both
// must stay in Row's namespace.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{'" << row.name << "','" << row.type << "'," << row.width << "," << row.decimals
             << "}";
}

TEST(StructureDescriptor, TheParameterTable) {
  // Names keep their padding to ten characters, while the blanks before a number are skipped: "
  // 5" gives 5.
  const auto parsed = ParseStructureDescriptor(
      "libramat,COM1      ,N,  1,  0,PREDKOSC1 ,N,  5,  0,X_X       ,C,  1,  0");
  EXPECT_EQ(parsed.table, "libramat");
  EXPECT_EQ(Rows(parsed),
            (std::vector<Row>{
                {"COM1      ", "N", 1, 0}, {"PREDKOSC1 ", "N", 5, 0}, {"X_X       ", "C", 1, 0}}));
}

// Digits are read up to the first other character, so "1x5" gives 1 and "-5" gives 0, and a long
// run stops at 999999999. With one number missing, the remaining one lands in the decimals.
TEST(StructureDescriptor, EdgeCases) {
  struct Case {
    const char* descriptor;
    const char* table;
    std::vector<Row> rows;
  } cases[] = {
      {"t,", "t", {}},
      {"", "", {}},
      {"t", "t", {{"", "", 0, 0}}},  // no comma: the whole text is read as the rest
      {"t,A,N,5", "t", {{"A", "N", 0, 5}}},
      {"t,A,C", "t", {{"A", "", 0, 0}}},
      {"t,A,C,10,2,", "t", {{"A", "C", 10, 2}}},
      {"t,A,C,10,2,B,L,1,0", "t", {{"A", "C", 10, 2}, {"B", "L", 1, 0}}},
      {"t,A,C,1x5,\t 2y", "t", {{"A", "C", 1, 2}}},
      {"t,A,N,-5,+2", "t", {{"A", "N", 0, 0}}},
      {"t,,,,", "t", {{"", "", 0, 0}}},
      {"t,A,C,99999999999999999999,0", "t", {{"A", "C", 999999999, 0}}},
      {"dane\\dowody, NR ,n,3,0", "dane\\dowody", {{" NR ", "n", 3, 0}}},
      {" spaced name ,A,D,8,0", " spaced name ", {{"A", "D", 8, 0}}},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseStructureDescriptor(c.descriptor);
    EXPECT_EQ(parsed.table, c.table) << c.descriptor;
    EXPECT_EQ(Rows(parsed), c.rows) << c.descriptor;
  }
}

TEST(StructureDescriptor, AnyTextEnds) {
  // Commas in every position, long runs: the reader always ends with at most one row per comma.
  std::string text;
  // The text starts ",,xx,xx,,," and holds 2858 commas in all.
  for (int i = 0; i < 5000; ++i) text += (i % 7 == 0) ? ",," : (i % 3 ? "x" : ",");
  const auto parsed = ParseStructureDescriptor(text);
  const size_t commas = std::count(text.begin(), text.end(), ',');
  EXPECT_LE(parsed.rows.size(), commas);
  EXPECT_GT(parsed.rows.size(), 0u);
}

}  // namespace
