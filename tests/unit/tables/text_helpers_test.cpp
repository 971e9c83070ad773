/*
 * Exercises the text and file helpers: reading lines, appending one file's lines to another,
 * fixed-width number texts, removing spaces and testing whether a file exists. The tests that
 * touch files first enter a scratch working directory and then use relative names, so they leave
 * nothing for each other. FREADLINE keeps its state in the file's own position, which is why its
 * tests check the position after the text. The other helpers are judged by what they return or by
 * the bytes left on disk.
 */
#include "tables/text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_name.h"
#include "platform/files.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using tables::FDOKLEJ;
using tables::FILE_X;
using tables::FREADLINE;

// The program runs with the file-name rule on from its first instruction; so do these tests.
[[maybe_unused]] const bool kRuleOn = (testing_support::EnableFileNameRuleForAllTests(), true);

using testing_support::ReadFile;
using testing_support::WriteFile;

File OpenForReading(const std::string& name) { return File::Open(name, platform::OpenFlags{}); }

// An empty result has two meanings, and only the position tells them apart. The blank line moves
// from 4 to 6, past its CR LF, while the unfinished "cd" sends the position back to 0. A loop that
// stops only on file position must therefore treat 0 as the end, or it reads the file again.
TEST(FreadLine, WalksLinesAndFallsBackToTheStart) {
  testing_support::ScopedWorkDir dir;
  WriteFile("t.txt", "ab\r\n\r\ncd");
  File file = OpenForReading("t.txt");
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(FREADLINE(file), "ab");
  EXPECT_EQ(file.Position(), 4);
  EXPECT_EQ(FREADLINE(file), "");
  EXPECT_EQ(file.Position(), 6);
  EXPECT_EQ(FREADLINE(file), "");  // "cd" has no line end
  EXPECT_EQ(file.Position(), 0);
  EXPECT_EQ(FREADLINE(file), "ab");  // and reading starts over
}

// Only the pair CR LF ends a line. The five characters "a\rb\nc" plus that pair put the next read
// at 7.
TEST(FreadLine, LoneCrAndLfBelongToTheLine) {
  testing_support::ScopedWorkDir dir;
  WriteFile("t.txt", "a\rb\nc\r\nnext\r\n");
  File file = OpenForReading("t.txt");
  EXPECT_EQ(FREADLINE(file), "a\rb\nc");
  EXPECT_EQ(file.Position(), 7);
  EXPECT_EQ(FREADLINE(file), "next");
}

// The longest line is 710 characters, or 712 bytes with its CR LF. One character more gives the
// same result as a missing line end: empty text and position 0, even though "ok" before it was
// read normally.
TEST(FreadLine, LineLengthLimit) {
  testing_support::ScopedWorkDir dir;
  const std::string longest(710, 'x');
  WriteFile("fits.txt", longest + "\r\nrest\r\n");
  WriteFile("too_long.txt", "ok\r\n" + std::string(711, 'y') + "\r\nrest\r\n");
  File fits = OpenForReading("fits.txt");
  EXPECT_EQ(FREADLINE(fits), longest);
  EXPECT_EQ(fits.Position(), 712);
  EXPECT_EQ(FREADLINE(fits), "rest");
  File too_long = OpenForReading("too_long.txt");
  EXPECT_EQ(FREADLINE(too_long), "ok");
  EXPECT_EQ(too_long.Position(), 4);
  EXPECT_EQ(FREADLINE(too_long), "");
  EXPECT_EQ(too_long.Position(), 0);
}

TEST(FreadLine, UnreadableHandleGivesEmptyTextAtTheStart) {
  testing_support::ScopedWorkDir dir;
  WriteFile("t.txt", "line\r\n");
  platform::OpenFlags write_only;
  write_only.read = false;
  write_only.write = true;
  File file = File::Open("t.txt", write_only);
  ASSERT_TRUE(file.valid());
  // Starting at 3 makes the final 0 proof of a rewind, not of a position that never moved.
  file.Seek(3);
  EXPECT_EQ(FREADLINE(file), "");
  EXPECT_EQ(file.Position(), 0);
}

// Two blank lines follow each of line4, line8 and line12. If they counted towards the cap of 10,
// the copy would end at line8 instead of line10.
TEST(Fdoklej, AppendsNonBlankLinesUpToTheCap) {
  testing_support::ScopedWorkDir dir;
  std::string source, expected = "old\r\n";
  for (int i = 1; i <= 15; ++i) {
    source += "line" + std::to_string(i) + "\r\n";
    if (i % 4 == 0) source += "\r\n \t \r\n";  // blank lines: neither copied nor counted
    if (i <= 10) expected += "line" + std::to_string(i) + "\r\n";
  }
  WriteFile("src.txt", source);
  WriteFile("dst.txt", "old\r\n");
  FDOKLEJ("dst.txt", "src.txt", 10);
  EXPECT_EQ(ReadFile("dst.txt"), expected);
}

// In the first row the cap leaves room for seven more lines, so a copy that started over at the
// unterminated tail would show up as repeated lines. Without a cap the terminated lines are still
// copied once each, and an empty source adds nothing.
TEST(Fdoklej, StopsAtALineItCannotDeliver) {
  testing_support::ScopedWorkDir dir;
  struct Case {
    const char* source;
    std::optional<int> cap;
    const char* appended;
  } cases[] = {
      {"a\r\nb\r\nc\r\nunterminated", 10, "a\r\nb\r\nc\r\n"},
      {"a\r\nb\r\nc\r\n", std::nullopt, "a\r\nb\r\nc\r\n"},
      {"a\r\n", std::nullopt, "a\r\n"},
      {"", 10, ""},
      {"a\r\nb\r\n", 1, "a\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile("dst.txt", "x");  // no line end: appended lines follow it directly
    WriteFile("src.txt", c.source);
    FDOKLEJ("dst.txt", "src.txt", c.cap);
    EXPECT_EQ(ReadFile("dst.txt"), std::string("x") + c.appended) << c.source;
  }
  // A line longer than the buffer ends the copy.
  WriteFile("src.txt", "a\r\n" + std::string(800, 'z') + "\r\nb\r\n");
  // The target is emptied again so that the result shows this copy alone: "a" arrives, and neither
  // the 800-character line nor the "b" after it does.
  WriteFile("dst.txt", "");
  FDOKLEJ("dst.txt", "src.txt", 10);
  EXPECT_EQ(ReadFile("dst.txt"), "a\r\n");
}

// The target must already exist, as appending does not create it. A missing source leaves the
// target's bytes as they were and is not created either.
TEST(Fdoklej, MissingTargetOrSourceChangesNothing) {
  testing_support::ScopedWorkDir dir;
  WriteFile("src.txt", "a\r\n");
  FDOKLEJ("missing.txt", "src.txt", 10);
  EXPECT_FALSE(platform::Exists("missing.txt"));
  WriteFile("dst.txt", "kept\r\n");
  FDOKLEJ("dst.txt", "no_source.txt", 10);
  EXPECT_EQ(ReadFile("dst.txt"), "kept\r\n");
  EXPECT_FALSE(platform::Exists("no_source.txt"));
}

// Both arguments go through the rule: outer blanks are dropped and capitals find the lower-case
// files.
TEST(Fdoklej, NamesFollowTheFileNameRule) {
  testing_support::ScopedWorkDir dir;
  WriteFile("dowod.log", "new\r\n");
  WriteFile("dowod_.txt", "older\r\n");
  FDOKLEJ(" DOWOD.LOG ", "DOWOD_.TXT", 10);
  EXPECT_EQ(ReadFile("dowod.log"), "new\r\nolder\r\n");
}

// STR2 keeps two characters and STR3 three, padding with zeros on the left even before a minus
// sign, so -5 becomes "-5" and "0-5". Overflow differs: STR2 gives "00" for 100 and above but "**"
// from -10 down, while STR3 gives "***" on both sides, from 1000 and from -100.
TEST(NumberTexts, Str2AndStr3) {
  struct Case {
    int64_t n;
    const char* str2;
    const char* str3;
  } cases[] = {
      {0, "00", "000"},   {1, "01", "001"},    {7, "07", "007"},         {9, "09", "009"},
      {10, "10", "010"},  {42, "42", "042"},   {59, "59", "059"},        {99, "99", "099"},
      {100, "00", "100"}, {123, "00", "123"},  {999, "00", "999"},       {1000, "00", "***"},
      {-1, "-1", "0-1"},  {-5, "-5", "0-5"},   {-9, "-9", "0-9"},        {-10, "**", "-10"},
      {-99, "**", "-99"}, {-100, "**", "***"}, {123456789, "00", "***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tables::STR2(c.n), c.str2) << c.n;
    EXPECT_EQ(tables::STR3(c.n), c.str3) << c.n;
  }
}

// Only the space character goes, wherever it stands; tabs and line ends stay, and a text of
// nothing but spaces becomes empty.
TEST(UsunSpacje, RemovesSpacesOnly) {
  EXPECT_EQ(tables::USUN_SPACJE("  a b   c  "), "abc");
  EXPECT_EQ(tables::USUN_SPACJE("a\tb \r\n"), "a\tb\r\n");
  EXPECT_EQ(tables::USUN_SPACJE("   "), "");
}

// Blanks are ignored even inside a name, so "DO WOD . LOG" finds dowod.log, and a backslash
// separates directories. A question mark stands for exactly one character: "dowod.log?" asks for
// one too many, and "?.log" has room for only one of the five letters in dowod.
TEST(FileX, FindsRegularFilesWhateverTheBlanksAndCase) {
  testing_support::ScopedWorkDir dir;
  WriteFile("dowod.log", "");
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  WriteFile("dane/dowody.dbf", "");
  // A directory with a file-like name shows that the kind of entry is checked, both for the plain
  // name and for a pattern that matches it.
  ASSERT_EQ(platform::MakeDirectory("folder.dbf"), 0);
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {
      {"dowod.log", true},
      {" DOWOD.LOG ", true},
      {"DO WOD . LOG", true},
      {"dane\\dowody.dbf", true},
      {"DANE\\DOWODY.DBF", true},
      {"dane", false},        // a directory
      {"folder.dbf", false},  // a directory
      {"missing.log", false},
      {"", false},
      {"   ", false},
      {"dow*.log", true},
      {"DOWOD.?OG", true},
      {"*.LOG", true},
      {"*", true},
      {"?.log", false},
      {"dowod.log?", false},
      {"*.dbf", false},  // only the directory folder.dbf matches
      {"dane\\*.dbf", true},
      {"dane\\dowody.db?", true},
      {"dane\\*.log", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FILE_X(c.name), c.exists) << "'" << c.name << "'";
}

TEST(FileX, NamesOf255CharactersNeverExist) {
  testing_support::ScopedWorkDir dir;
  const std::string name254(254, 'a');
  const std::string name255(255, 'b');
  platform::OpenFlags create;
  create.write = true;
  create.create = true;
  ASSERT_TRUE(File::Open(name254, create).valid());
  ASSERT_TRUE(File::Open(name255, create).valid());  // the file system itself takes 255 bytes
  // The file is really there, so the refusal below comes from the length of the name alone. The
  // limit holds for patterns too: 255 question marks would otherwise match this very name.
  ASSERT_TRUE(platform::IsRegularFile(name255));
  EXPECT_TRUE(FILE_X(name254));
  EXPECT_FALSE(FILE_X(name255));
  EXPECT_FALSE(FILE_X(std::string(255, '?')));
  // Blanks do not count towards the length.
  EXPECT_TRUE(FILE_X(" " + name254 + " "));
}

}  // namespace
