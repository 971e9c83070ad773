// The usage text as a console shows it: the system's own line ends, no line wider than the
// console, every option described once with its description in the common column. Built twice:
// with this system's text, and with the Windows text (SCALETEST_USAGE_CRLF), which is plain C++.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

#ifndef SCALETEST_USAGE_CRLF
#define SCALETEST_USAGE_CRLF 0
#endif

namespace app {
namespace {

constexpr bool kCrLf = SCALETEST_USAGE_CRLF;
// A Windows console moves to the next line after its 80th column, so a full line there would
// be followed by an empty one; a terminal holds the line end back.
constexpr size_t kWidestLine = kCrLf ? 79 : 80;
constexpr size_t kOptionTextColumn = 17;

// The lines without their line ends; a line end other than the system's fails the test.
std::vector<std::string> UsageLines() {
  const std::string_view text = UsageText();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "the last line has no line end";
      break;
    }
    std::string line(text.substr(start, end - start));
    if (kCrLf) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "no CR before LF: " << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(UsageTextTest, LinesEndAsTheSystemsDoAndFitTheConsole) {
  const std::vector<std::string> lines = UsageLines();
  ASSERT_GT(lines.size(), 20u);
  for (const std::string& line : lines) EXPECT_LE(line.size(), kWidestLine) << line;
  size_t options = 0;
  size_t files = 0;
  for (const std::string& line : lines) {
    options += line == "Options:" ? 1 : 0;
    files += line.rfind("Files in the current ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(options, 1u);
  EXPECT_EQ(files, 1u);
}

TEST(UsageTextTest, EveryOptionIsDescribedOnceInTheCommonColumn) {
  std::vector<std::string> options = {"--log FILE", "--send CMD",   "--expect RE",
                                      "--json",     "--line DPS",   "--port N",
                                      "--speed S",  "--find-speed", "--version"};
  options.push_back(IsHelpArgument("/?") ? "--help, /?" : "--help");
  options.insert(options.end(), {"--device DEV", "--list-ports"});
  EXPECT_EQ(IsHelpArgument("/?"), kCrLf);  // the Windows custom, there only
  EXPECT_TRUE(IsHelpArgument("--help"));
  const std::vector<std::string> lines = UsageLines();
  for (const std::string& option : options) {
    size_t described = 0;
    for (const std::string& line : lines) {
      if (line.rfind("  " + option + " ", 0) != 0) continue;
      ++described;
      ASSERT_GT(line.size(), kOptionTextColumn) << line;
      EXPECT_EQ(line.find_first_not_of(' ', 2 + option.size()), kOptionTextColumn) << line;
    }
    EXPECT_EQ(described, 1u) << option;
  }
}

}  // namespace
}  // namespace app
