/*
 * Checks the INI text format and the object that holds a settings file in memory. The format is
 * tested by parsing bytes and formatting them again, mostly without a disk; the object is tested
 * by writing a file into a scratch directory, loading it, changing the model and comparing the
 * bytes on disk after UpdateFile. Reads and writes touch the model alone, so a test that looks at
 * the file must call UpdateFile first. Tests that need a low process limit set it in a forked
 * child, which reports back through its exit status.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file_name.h"
#include "platform/files.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using config::IniDate;
using config::TIniFile_X;

// The program runs with the file-name rule on from its first instruction; so do these tests.
[[maybe_unused]] const bool kRuleOn = (testing_support::EnableFileNameRuleForAllTests(), true);

using testing_support::ReadFile;
using testing_support::WriteFile;

// Writes into the current directory, so the caller needs a ScopedWorkDir before calling. ASSERT_NE
// cannot be used in a function that returns a value, hence EXPECT_NE.
std::unique_ptr<TIniFile_X> Load(const std::string& bytes) {
  WriteFile("t.ini", bytes);
  auto ini = TIniFile_X::New("t.ini");
  EXPECT_NE(ini, nullptr);
  return ini;
}

// What UpdateFile writes for a model read from these bytes.
std::string Rewritten(const std::string& bytes) {
  return config::FormatIni(config::ParseIni(bytes));
}

// Blank lines go, and one empty line is put after each section but not after the top-level keys. A
// semicolon or bracket counts only in the first column: " ;not a comment" has a blank before it,
// so it is a key without a value and gains "=". "[Open" is a header even without its closing
// bracket, and "[]" is a section with an empty name.
TEST(IniRoundTrip, NormalisesLinesHeadersAndKeys) {
  const std::string original =
      "\r\n"
      "; top comment\r\n"
      "Top=1\r\n"
      "   \t\r\n"
      "[Main] remark after the bracket\r\n"
      "key = spaced \r\n"
      "two=a=b\r\n"
      "bare\r\n"
      " ;not a comment\r\n"
      " [not a header\r\n"
      "; inside\r\n"
      "\r\n"
      "[Open\r\n"
      "x=\r\n"
      "[]\r\n"
      "last=no line end";
  const std::string expected =
      "; top comment\r\n"
      "Top=1\r\n"
      "[Main]\r\n"
      "key = spaced \r\n"
      "two=a=b\r\n"
      "bare=\r\n"
      " ;not a comment=\r\n"
      " [not a header=\r\n"
      "; inside\r\n"
      "\r\n"
      "[Open]\r\n"
      "x=\r\n"
      "\r\n"
      "[]\r\n"
      "last=no line end\r\n"
      "\r\n";
  EXPECT_EQ(Rewritten(original), expected);
  // The normal form must be a fixed point, or a settings file would change a little with each
  // save.
  EXPECT_EQ(Rewritten(expected), expected);
}

// A model without sections or keys is written as no bytes at all, so the closing empty line
// belongs to a section and not to the file.
TEST(IniRoundTrip, LineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string written;
  } cases[] = {
      {"CR LF", "[s]\r\na=1\r\nb=2\r\n", "[s]\r\na=1\r\nb=2\r\n\r\n"},
      {"LF alone", "[s]\na=1\n\nb=2\n", "[s]\r\na=1\r\nb=2\r\n\r\n"},
      {"CR alone", "[s]\ra=1\rb=2", "[s]\r\na=1\r\nb=2\r\n\r\n"},
      // Once a CR is present, LF is dropped wherever it stands.
      {"mixed", "[s]\r\na=1\nb=2\r\nc=x\ny\r\n", "[s]\r\na=1b=2\r\nc=xy\r\n\r\n"},
      {"empty", "", ""},
      {"only blank lines", "\r\n \r\n\t\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Rewritten(c.bytes), c.written) << c.name;
}

TEST(IniRoundTrip, GarbageParsesAndNormalisationIsStable) {
  // The fixed seed gives the same byte sequences on each run, so the round number in a failure is
  // enough to find the input again.
  std::mt19937 random(20240611);
  const char alphabet[] = {'[', ']', '=', ';', ' ', '\t', '\r', '\n', 'a', 'B', '\0', '\xff'};
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 400, ' ');
    for (char& c : bytes) {
      // About a third of the bytes come from the full range; the rest come from the characters the
      // format reacts to, so that headers, comments and line ends turn up often in at most 399
      // bytes.
      c = random() % 3 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % sizeof alphabet];
    }
    const std::string once = Rewritten(bytes);
    // The first pass may change the garbage freely; what counts is that the second pass finds
    // nothing left to change.
    ASSERT_EQ(Rewritten(once), once) << "round " << round;
  }
}

// Ten megabytes through the text format alone (a file that big is refused, see below), and a
// file just under the bound through the object and the disk.
TEST(IniRoundTrip, BigInputs) {
  testing_support::ScopedWorkDir dir;
  // The 110,000 bytes kept free cover the long section added after the loop (100,015 bytes) and
  // the few dozen by which the last line can overshoot the target.
  for (size_t target : {size_t{10'000'000}, size_t{config::kMaxIniFileBytes} - 110'000}) {
    SCOPED_TRACE(target);
    std::string big, expected;  // expected: one empty line after each section
    for (int i = 0; big.size() < target; ++i) {
      // A new section starts at every 1000th key. The two texts differ only in the empty line that
      // closes the section before it.
      if (i % 1000 == 0) {
        if (i > 0) expected += "\r\n";
        big += "[Section" + std::to_string(i / 1000) + "]\r\n";
        expected += "[Section" + std::to_string(i / 1000) + "]\r\n";
      }
      const std::string line =
          "Key" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
      big += line;
      expected += line;
    }
    // One value of 100,000 characters shows that a line is not cut at some buffer length.
    const std::string long_section = "[Long]\r\nline=" + std::string(100'000, 'v') + "\r\n";
    big += long_section;
    expected += "\r\n" + long_section + "\r\n";
    // Compared as a truth value: a failing comparison of 10 MB texts would print them whole.
    if (big.size() > config::kMaxIniFileBytes) {
      const std::string written = Rewritten(big);
      EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size();
      continue;
    }
    auto ini = Load(big);
    // Section0 holds Key0 to Key999, so this is its last key, asked for in another case.
    EXPECT_EQ(ini->ReadString("section0", "key999"), "value number 999");
    EXPECT_EQ(ini->ReadString("LONG", "LINE")->size(), 100'000u);
    ini->UpdateFile();
    const std::string written = ReadFile("t.ini");
    EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size();
  }
}

// Neither names nor values are trimmed: "spaced = both" is stored as the key "spaced " with the
// value " both", and "two=a=b" is split at its first "=". Case is ignored in both section and key.
TEST(IniRead, Lookups) {
  testing_support::ScopedWorkDir dir;
  auto ini = Load(
      "TopKey=top\r\n"
      "[SYSTEM]\r\n"
      "Trailing=value \r\n"
      "spaced = both\r\n"
      "two=a=b\r\n"
      "Empty=\r\n"
      "; Hidden=comment\r\n"
      "[Second]\r\n"
      "Name=second\r\n"
      "[system]\r\n"
      "Trailing=from the duplicate\r\n"
      "Only=in the duplicate\r\n");
  // A section name that is empty or blank stands for the keys above the first header, yet "system
  // " does not match "system": blanks count once the name has other characters.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"system", "trailing", "value "},
      {"System", "TRAILING", "value "},
      {"system", "spaced ", " both"},
      {"system", "spaced", std::nullopt},
      {"system", "two", "a=b"},
      {"system", "empty", ""},
      {"system", "; Hidden", std::nullopt},
      {"system", "only", std::nullopt},  // only the first of two sections is looked at
      {"system ", "trailing", std::nullopt},
      {"", "topkey", "top"},
      {" \t", "TopKey", "top"},
      {"system", "topkey", std::nullopt},
      {"", "name", std::nullopt},
      {"second", "name", "second"},
      {"missing", "name", std::nullopt},
  };
  for (const Case& c : cases) {
    // Without a default, a missing key gives nullopt, which tells it from a key with an empty
    // value. With a default the result is a plain string, and an empty value still wins over the
    // default.
    EXPECT_EQ(ini->ReadString(c.section, c.key), c.value) << c.section << "/" << c.key;
    const std::string fallback = c.value.value_or("default");
    EXPECT_EQ(ini->ReadString(c.section, c.key, "default"), fallback) << c.section << "/" << c.key;
  }
  // Both spellings of the duplicate section are listed, in file order, though lookups by name
  // reach the first one. The key list of a section leaves its comments out.
  EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"SYSTEM", "Second", "system"}));
  EXPECT_EQ(ini->ReadSection("System"),
            (std::vector<std::string>{"Trailing", "spaced ", "two", "Empty"}));
  EXPECT_EQ(ini->ReadSection(""), (std::vector<std::string>{"TopKey"}));
  EXPECT_TRUE(ini->ReadSection("missing").empty());
}

// In all three kinds the fallback is for a missing key only. A key that is there but unreadable
// gives zero, the empty date or false instead.
TEST(IniRead, NumbersDatesAndLogicals) {
  testing_support::ScopedWorkDir dir;
  auto ini = Load(
      "[v]\r\nint=42\r\nmixed=123abc\r\nletters=abc\r\nempty=\r\nneg=  -7.5x\r\n"
      "point=.5\r\ntwopoints=1.2.3\r\nsign=+\r\n"
      "date=20240229rest\r\nbaddate=20230229\r\nshort=2024011\r\nmonth13=20241301\r\n"
      "spaces=        \r\nyear0=00000101\r\n"
      "t=.t.\r\nT=.T.\r\nspaced= .t.\r\nf=.f.\r\nyes=yes\r\n");
  struct NumberCase {
    const char* key;
    double value;
  } numbers[] = {{"int", 42},    {"mixed", 123},     {"letters", 0}, {"empty", 0},   {"neg", -7.5},
                 {"point", 0.5}, {"twopoints", 1.2}, {"sign", 0},    {"missing", 99}};
  // The longest leading number counts and the rest is ignored: "  -7.5x" gives -7.5 and "1.2.3"
  // gives 1.2. With no digits, as in "+" or "abc", the result is 0 and not 99.
  for (const auto& c : numbers) EXPECT_EQ(ini->ReadNumber("v", c.key, 99), c.value) << c.key;

  const IniDate fallback{1999, 12, 31};
  struct DateCase {
    const char* key;
    IniDate value;
  } dates[] = {{"date", {2024, 2, 29}}, {"baddate", {}}, {"short", {}}, {"month13", {}},
               {"spaces", {}},          {"year0", {}},   {"int", {}},   {"missing", fallback}};
  // The first eight characters are read as year, month and day, so "20240229rest" is a valid date.
  // 29 February 2023 does not exist, seven digits are too few, and year 0 is refused.
  for (const auto& c : dates) EXPECT_EQ(ini->ReadDate("v", c.key, fallback), c.value) << c.key;

  // "T" matches the key "t" first: names match without regard to case.
  struct BoolCase {
    const char* key;
    bool value;
  } bools[] = {{"t", true},    {"spaced", false}, {"f", false},
               {"yes", false}, {"empty", false},  {"missing", true}};
  // Just ".t." at the very start is true; the blank before it in "spaced" already makes it false.
  for (const auto& c : bools) EXPECT_EQ(ini->ReadBool("v", c.key, true), c.value) << c.key;
  // In [v] the upper-case value is hidden behind the key "t", so it is stored under a name of its
  // own. The result is false although the fallback is true: unlike names, the value is compared
  // with regard to case.
  ini->WriteString("", "upper", ".T.");
  EXPECT_FALSE(ini->ReadBool("", "upper", true));
}

// Negative zero is written without its sign, and an empty date is stored as blanks, so the key
// exists and still holds no date.
TEST(IniWrite, TypedValuesAreStoredAsText) {
  testing_support::ScopedWorkDir dir;
  auto ini = Load("");
  ini->WriteNumber("v", "n", 42);
  ini->WriteNumber("v", "neg", -3.25);
  ini->WriteNumber("v", "zero", -0.0);
  ini->WriteDate("v", "d", IniDate{2024, 3, 7});
  ini->WriteDate("v", "none", IniDate{});
  ini->WriteBool("v", "yes", true);
  ini->WriteBool("v", "no", false);
  ini->UpdateFile();
  EXPECT_EQ(ReadFile("t.ini"),
            "[v]\r\nn=42\r\nneg=-3.25\r\nzero=0\r\nd=20240307\r\nnone=        \r\n"
            "yes=.t.\r\nno=.f.\r\n\r\n");
  // Comes back empty rather than as 2000-01-01, because the key is present.
  EXPECT_TRUE(ini->ReadDate("v", "none", IniDate{2000, 1, 1}).empty());
  EXPECT_EQ(ini->ReadDate("v", "d", IniDate{}), (IniDate{2024, 3, 7}));
  EXPECT_TRUE(ini->ReadBool("v", "yes", false));
}

// Top-level keys have no header of their own, so one placed after "[Sec]" would be read back as a
// key of that section.
TEST(IniWrite, Placement) {
  testing_support::ScopedWorkDir dir;
  auto ini = Load("; leading comment\r\nold=1\r\n[Sec]\r\nKey=a\r\n; trailing comment\r\n");
  ini->WriteString("", "new", "top");     // a new top-level key goes in front of everything
  ini->WriteString("", "OLD", "2");       // an existing one keeps its place and spelling
  ini->WriteString("sec", "KEY", "b");    // replaced, stored name kept
  ini->WriteString("SEC", "added", "c");  // appended after the section's comments
  ini->WriteString("Fresh", "k", "v");    // a new section at the end
  // Finds "Fresh" in spite of the case, so the value is replaced and no second section appears.
  ini->WriteString("fresh", "k", "w");
  ini->UpdateFile();
  EXPECT_EQ(ReadFile("t.ini"),
            "new=top\r\n"
            "; leading comment\r\n"
            "old=2\r\n"
            "[Sec]\r\n"
            "Key=b\r\n"
            "; trailing comment\r\n"
            "added=c\r\n"
            "\r\n"
            "[Fresh]\r\n"
            "k=w\r\n"
            "\r\n");
}

// Refusals come back to the caller; nothing is printed under the caller's screen.
TEST(IniWrite, BlankKeyIsRefusedWithAMessage) {
  testing_support::ScopedWorkDir dir;
  auto ini = Load("[s]\r\na=1\r\n");
  for (const char* key : {"", "  ", "\t\r\n"}) {
    testing::internal::CaptureStderr();
    // The blank check comes before the one for line breaks: "\t\r\n" is answered with the missing
    // identifier.
    const config::IniError refused = ini->WriteString("s", key, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(refused.text, "Must specify an identifier");
    // A refused argument is no failed system call, so the system part of the error stays zero.
    EXPECT_EQ(refused.system.code, 0);
  }
  // A refusal does not stick to the object: the next save succeeds and writes the model without
  // the refused key.
  EXPECT_FALSE(ini->UpdateFile().failed());
  EXPECT_EQ(ReadFile("t.ini"), "[s]\r\na=1\r\n\r\n");
}

// A line break would be written as a line of its own and read back as another key.
TEST(IniWrite, LineBreaksAreRefusedWithAMessage) {
  testing_support::ScopedWorkDir dir;
  const std::string original = "[System]\r\nCom1IpAddr=10.0.0.1\r\n\r\n";
  auto ini = Load(original);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Written as it is, the first value would give the lines "Com1IpAddr=lp1" and "SerProxy=YES",
  // and the next load would find a proxy setting nobody made. CR alone and LF alone are refused
  // too, since either can end a line when the file is read.
  const Case cases[] = {
      {"System", "Com1IpAddr", "lp1\r\nSerProxy=YES"},
      {"System", "Com1IpAddr", "lp1\rSerProxy=YES"},
      {"System", "Com1IpAddr", "lp1\nSerProxy=YES"},
      {"System", "Com1IpAddr\r\nSerProxy", "YES"},
      {"Station\r\nSerProxy=YES", "k", "v"},
      {"", "k\n", "v"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the line breaks, which keeps the trace on one line.
    SCOPED_TRACE(testing::PrintToString(std::string(c.section) + "|" + c.key + "|" + c.value));
    testing::internal::CaptureStderr();
    const config::IniError refused = ini->WriteString(c.section, c.key, c.value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(config::IniErrorText(refused),
              "Line breaks are not allowed in a section, key or value");
  }
  ini->UpdateFile();
  // The original is already in normal form, with its closing empty line, so an untouched model
  // must give the same bytes.
  EXPECT_EQ(ReadFile("t.ini"), original);
  auto reread = TIniFile_X::New("t.ini");
  EXPECT_EQ(reread->ReadString("System", "SerProxy"), std::nullopt);
  EXPECT_EQ(reread->ReadString("System", "Com1IpAddr"), "10.0.0.1");
}

TEST(IniWrite, DeleteKeyAndEraseSection) {
  testing_support::ScopedWorkDir dir;
  auto ini =
      Load("; top\r\ntop1=1\r\ntop2=2\r\n[A]\r\nk=1\r\nk=2\r\n[]\r\nempty=1\r\n[a]\r\nk=3\r\n");
  ini->DeleteKey("a", "K");        // first k of the first [A]
  ini->DeleteKey("a", "missing");  // nothing
  ini->DeleteKey("nosection", "k");
  ini->DeleteKey("", "empty");  // the section "[]", not the top-level keys
  // Changes nothing, because DeleteKey takes the empty name for the section "[]", which has no
  // such key. ReadString and EraseSection take it for the top-level keys.
  ini->DeleteKey("", "top1");
  // Formats the model directly, so the effect of the deletions shows without a save.
  EXPECT_EQ(config::FormatIni(ini->Contents),
            "; top\r\ntop1=1\r\ntop2=2\r\n[A]\r\nk=2\r\n\r\n[]\r\n\r\n[a]\r\nk=3\r\n\r\n");
  ini->EraseSection("A");  // only the first of the two
  ini->EraseSection("");   // the top-level keys; comments and sections stay
  ini->EraseSection("missing");
  EXPECT_EQ(config::FormatIni(ini->Contents), "; top\r\n[]\r\n\r\n[a]\r\nk=3\r\n\r\n");
  EXPECT_EQ(ReadFile("t.ini").substr(0, 7), "; top\r\n");  // nothing written before UpdateFile
}

// A blank name is the case where New returns null; a file that cannot be read still gives an
// object. No file is made here, so no work directory is needed.
TEST(IniFile, NewNeedsAName) {
  for (const char* name : {"", "   ", "\t"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(TIniFile_X::New(name), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(IniFile, MissingFileIsCreatedEmptyAtOnce) {
  testing_support::ScopedWorkDir dir;
  // The file-name rule drops the blanks around the name and lowers its case, so the file appears
  // as "vat.ini".
  auto ini = TIniFile_X::New(" VAT.INI ");
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ReadFile("vat.ini"), "");
  EXPECT_TRUE(ini->ReadSections().empty());
  ini->WriteString("System", "SerProxy", "YES");
  ini->UpdateFile();
  EXPECT_EQ(ReadFile("vat.ini"), "[System]\r\nSerProxy=YES\r\n\r\n");
  // Later calls write the whole model again.
  ini->WriteString("System", "SerProxy", "NO");
  ini->UpdateFile();
  EXPECT_EQ(ReadFile("vat.ini"), "[System]\r\nSerProxy=NO\r\n\r\n");
}

TEST(IniFile, UnusableFilesGiveAnEmptyModel) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(platform::MakeDirectory("dir.ini"), 0);
  // A link to itself cannot be resolved, so opening it fails.
  ASSERT_EQ(symlink("loop.ini", "loop.ini"), 0);
  ASSERT_EQ(mkfifo("fifo.ini", 0666), 0);  // opening it for writing would block
  for (const char* name : {"dir.ini", "loop.ini", "fifo.ini"}) {
    auto ini = TIniFile_X::New(name);
    ASSERT_NE(ini, nullptr) << name;
    EXPECT_TRUE(ini->Contents.empty()) << name;
    ini->WriteString("s", "k", "v");
    ini->UpdateFile();  // replaces the odd entry by a regular file, or fails quietly
    // The model keeps the value even when the save failed, so the program can go on with its
    // settings in memory.
    EXPECT_EQ(ini->ReadString("s", "k"), "v") << name;
  }
  EXPECT_EQ(platform::KindOf("dir.ini"), platform::FileKind::kDirectory);
}

// A settings file is a few kilobytes. One past the bound is no settings file: it reads like an
// unreadable one (an empty model) and is left as it is.
TEST(IniFile, AFileLargerThanTheBoundReadsAsUnreadable) {
  testing_support::ScopedWorkDir dir;
  const std::string settings = "[System]\r\nSerProxy=YES\r\n";
  // The 3 stands for the semicolon and the CR LF around the padding, which makes the text exactly
  // `size` bytes long. The filler is a comment, so the settings stay the same.
  const auto padded = [&](int64_t size) {
    return settings + ";" + std::string(size - settings.size() - 3, 'x') + "\r\n";
  };
  // The bound itself is still accepted; one byte more is refused.
  for (int64_t size : {config::kMaxIniFileBytes, config::kMaxIniFileBytes + 1}) {
    SCOPED_TRACE(size);
    const std::string bytes = padded(size);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), size);
    WriteFile("vat.ini", bytes);
    auto ini = TIniFile_X::New("vat.ini");
    ASSERT_NE(ini, nullptr);
    const bool within = size <= config::kMaxIniFileBytes;
    EXPECT_EQ(ini->ReadString("System", "SerProxy"),
              within ? std::optional<std::string>("YES") : std::nullopt);
    EXPECT_EQ(ini->Contents.empty(), !within);
    EXPECT_TRUE(ReadFile("vat.ini") == bytes);
  }
}

// A 4 GiB sparse file under a memory limit: read whole it would end the program with bad_alloc.
TEST(IniFile, AHugeSparseFileUnderAMemoryLimitIsRefusedNotRead) {
  testing_support::ScopedWorkDir dir;
  WriteFile("vat.ini", "[System]\r\nSerProxy=YES\r\n");
  // Extending a file with truncate leaves a hole, so the 4 GiB take up next to no disk space.
  ASSERT_EQ(truncate("vat.ini", int64_t{4} << 30), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 512 MiB of address space is far below the size of the file. The limit is set in the child,
    // so the test program keeps its own memory.
    struct rlimit limit = {512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
    auto ini = TIniFile_X::New("vat.ini");
    // _exit skips the exit handlers and destructors the child inherited, among them that of the
    // work directory the parent still uses.
    _exit(ini != nullptr && ini->Contents.empty() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  struct stat st;
  ASSERT_EQ(stat("vat.ini", &st), 0);
  // The size is unchanged, so the refused file was not replaced by an empty one.
  EXPECT_EQ(st.st_size, int64_t{4} << 30);
}

TEST(IniFile, UpdateReplacesAtomically) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(platform::MakeDirectory("shared"), 0);
  WriteFile("shared/vat.ini", "[s]\na=1\n");
  // A mode unlike the usual 0644 of a new file, so the check below can tell whether the
  // permissions were carried over.
  ASSERT_EQ(chmod("shared/vat.ini", 0640), 0);
  ASSERT_EQ(symlink("shared/vat.ini", "vat.ini"), 0);
  auto ini = TIniFile_X::New("vat.ini");
  EXPECT_EQ(ini->ReadString("s", "a"), "1");
  ini->WriteString("s", "b", "2");
  ini->UpdateFile();
  // Written through the link, permissions kept, no temporary file left.
  EXPECT_EQ(ReadFile("shared/vat.ini"), "[s]\r\na=1\r\nb=2\r\n\r\n");
  struct stat st;
  // lstat looks at the link itself, where stat would follow it; a save that replaced the link by a
  // regular file shows here.
  ASSERT_EQ(lstat("vat.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("shared/vat.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Counts the directory entries: a temporary file left next to vat.ini would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("shared"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(IniFile, FullDiskKeepsTheOldFile) {
  testing_support::ScopedWorkDir dir;
  const std::string original = "[System]\r\nSerProxy=YES\r\n\r\n";
  WriteFile("vat.ini", original);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file-size limit makes every write past 64 bytes fail as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    // The signal must be ignored first, since by default it ends the process; then the write fails
    // with an error instead. The original has 26 bytes and fits in 64, while the new text would
    // take 239.
    struct rlimit limit = {64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto ini = TIniFile_X::New("vat.ini");
    ini->WriteString("System", "Com1IpAddr", std::string(200, '1'));
    ini->UpdateFile();
    // The child's model must still answer after the failed save; the parent checks the file
    // itself.
    _exit(ini->ReadString("System", "SerProxy") == "YES" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile("vat.ini"), original);
  // The failed save must also clear away its half-written temporary file, so vat.ini is the one
  // entry left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
