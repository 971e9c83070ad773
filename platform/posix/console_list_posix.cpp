// A device the system lists as its console is refused as busy without being opened: a raw line
// and a "C0" on the kernel's console would disturb the machine. The test build reads a test's
// lists in place of the system's (platform/testing/hooks.h).
#include <sys/sysmacros.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console_list.h"

#ifdef SCALETEST_TEST_SEAMS
#include "platform/process_state.h"
#include "platform/testing/hooks.h"
#endif

namespace platform {

#ifdef SCALETEST_TEST_SEAMS
namespace {

const StatePiece<std::vector<std::string>> kConsoleListFiles(StateLayer::kPlatform);

std::vector<std::string>& ConsoleListFiles() { return kConsoleListFiles.Get(); }

}  // namespace

void SetConsoleListFiles(std::vector<std::string> files) { ConsoleListFiles() = std::move(files); }
#endif

std::vector<std::string> ConsoleListFilesInForce() {
#ifdef SCALETEST_TEST_SEAMS
  if (!ConsoleListFiles().empty()) return ConsoleListFiles();
#endif
  return {"/proc/consoles", "/sys/class/tty/console/active"};
}

bool ConsoleListNamesDevice(const std::string& line, const std::string& name, dev_t number) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  char rest = 0;
  if (words.size() > 1 &&
      std::sscanf(words.back().c_str(), "%u:%u%c", &major_number, &minor_number, &rest) == 2) {
    return words.front() == name || number == makedev(major_number, minor_number);
  }
  for (const std::string& word : words) {
    if (word == name) return true;
  }
  return false;
}

}  // namespace platform
