// vat.ini rewritten while other processes read it, and a writer killed in the middle of a
// rewrite: readers and survivors only ever see a whole file, the old one or the new one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/ini_file.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

using config::TIniFile_X;

const std::string kOld = "[System]\r\nSerProxy=NO\r\nEnd=old\r\n\r\n";

// "old" or "new" when the file holds a whole version, else a description of what it holds.
std::string Version() {
  auto ini = TIniFile_X::New("vat.ini");
  const auto end = ini->ReadString("System", "End");
  if (!end) return "torn (" + std::to_string(platform::ReadWholeFile("vat.ini")->size()) + ")";
  return *end;
}

TEST(IniAtomicReplace, ReadersNeverSeeAPartFile) {
  testing_support::ScopedWorkDir dir;
  platform::EnableFileNameRule();
  ASSERT_EQ(platform::ReplaceFileContents("vat.ini", kOld), 0);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(done[1]);
    int torn = 0, reads = 0;
    for (;;) {
      pollfd waiting = {done[0], POLLIN, 0};
      if (poll(&waiting, 1, 0) > 0) break;
      const std::string version = Version();
      ++reads;
      if (version != "old" && version != "new") ++torn;
    }
    _exit(torn == 0 && reads > 0 ? 0 : 1);
  }
  close(done[0]);
  // Big enough that a plain rewrite would be seen half written.
  const std::string filler(1'000'000, 'x');
  for (int round = 0; round < 30; ++round) {
    auto ini = TIniFile_X::New("vat.ini");
    ini->WriteString("System", "Filler", round % 2 ? filler : "");
    ini->WriteString("System", "End", round % 2 ? "new" : "old");
    ini->UpdateFile();
  }
  close(done[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw a torn file";
}

TEST(IniAtomicReplace, AWriterKilledMidwayLeavesAWholeFile) {
  testing_support::ScopedWorkDir dir;
  platform::EnableFileNameRule();
  for (int delay_ms : {1, 3, 6, 10, 15}) {
    ASSERT_EQ(platform::ReplaceFileContents("vat.ini", kOld), 0);
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      auto ini = TIniFile_X::New("vat.ini");
      // As big as a settings file may be, so that a rewrite takes a while.
      ini->WriteString("System", "Filler", std::string(1'000'000, 'y'));
      ini->WriteString("System", "End", "new");
      ini->UpdateFile();
      if (write(started[1], "!", 1) != 1) _exit(2);
      for (;;) ini->UpdateFile();  // rewrites until killed
    }
    close(started[1]);
    char c = 0;
    ASSERT_EQ(read(started[0], &c, 1), 1);
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(Version(), "new") << "killed after " << delay_ms << " ms";
  }
}

}  // namespace
