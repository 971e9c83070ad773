// Stations saving vat.ini at the same moment, each its own setting in its own section, as real
// processes: every station's last save is in the file. Stations killed in the middle of their
// saves: the file stays whole, and the next save leaves nothing of theirs behind. A station that
// keeps its turn for seconds: a save through the configuration store waits it out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "config/ini_file.h"
#include "platform/wait_hook.h"
#include "tests/support/file_helpers.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// The program runs with the file-name rule on from its first instruction; so do these tests.
[[maybe_unused]] const bool kRuleOn = (testing_support::EnableFileNameRuleForAllTests(), true);

std::string Station(int n) { return "KASA" + std::to_string(n); }

// A station that saves its printer name `saves` times (0: until it is killed), numbered from 1, as
// fast as it can. Given `done`, it writes 0 there when it starts and each number whose save has
// returned.
pid_t StartSaver(int station, int saves, int done = -1) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("COMPUTERNAME", Station(station).c_str(), 1);
  const int start = 0;
  if (done >= 0 && write(done, &start, sizeof start) != sizeof start) _exit(1);
  for (int save = 1; saves == 0 || save <= saves; ++save) {
    config::SETCFGVALUE("PRINTERNAME", std::to_string(save));
    if (done >= 0 && write(done, &save, sizeof save) != sizeof save) _exit(1);
  }
  _exit(0);
}

// The last number a saver reported through the pipe, 0 for none; closes the pipe.
int LastReported(int pipe_ends[2]) {
  close(pipe_ends[1]);
  int last = 0;
  int number = 0;
  while (read(pipe_ends[0], &number, sizeof number) == sizeof number) last = number;
  close(pipe_ends[0]);
  return last;
}

std::string SavedPrinter(int station) {
  auto ini = config::TIniFile_X::New("vat.ini");
  return ini->ReadString(Station(station), "PrinterName").value_or("<missing>");
}

TEST(IniTurns, StationsSavingAtTheSameMomentLoseNoLastSave) {
  constexpr int kStations = 3;
  constexpr int kSaves = 200;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing_support::ScopedWorkDir dir;
    WriteFile("vat.ini", "[System]\r\nSerProxy=NO\r\n\r\n");
    std::vector<pid_t> savers;
    for (int station = 1; station <= kStations; ++station) {
      savers.push_back(StartSaver(station, kSaves));
    }
    for (pid_t pid : savers) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int station = 1; station <= kStations; ++station) {
      EXPECT_EQ(SavedPrinter(station), std::to_string(kSaves)) << Station(station);
    }
    EXPECT_EQ(testing_support::NamesHere(), std::vector<std::string>{"vat.ini"});
  }
}

// Two stations saving without pause and killed at a random moment. The turns are not queued: the
// station that has the turn often takes it again at once, so in a round one station may make every
// save and the other none (a real program saves a few values when its user asks). What must hold
// is that no save that returned is lost: after each round, a station's entry holds the last number
// it reported, or the next one (killed after its save stood, before it said so), or, when it
// reported none, what it held before (or its first save's number).
TEST(IniTurns, StationsKilledWhileSavingLeaveAWholeFileAndNothingBehind) {
  testing_support::ScopedWorkDir dir;
  WriteFile("vat.ini", "[System]\r\nSerProxy=NO\r\n\r\n");
  std::mt19937 random(20261215);
  std::string held[3] = {"", "<missing>", "<missing>"};
  int reported = 0;
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int done[3][2];
    ASSERT_EQ(pipe(done[1]), 0);
    ASSERT_EQ(pipe(done[2]), 0);
    const pid_t one = StartSaver(1, 0, done[1][1]);
    const pid_t two = StartSaver(2, 0, done[2][1]);
    // Both have started (a loaded machine may take longer than the round to start them).
    int started = -1;
    EXPECT_EQ(read(done[1][0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
    EXPECT_EQ(read(done[2][0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(one, SIGKILL);
    ::kill(two, SIGKILL);
    waitpid(one, nullptr, 0);
    waitpid(two, nullptr, 0);
    EXPECT_EQ(config::TIniFile_X::New("vat.ini")->ReadString("System", "SerProxy"), "NO")
        << ReadFile("vat.ini");
    for (int station = 1; station <= 2; ++station) {
      const int last = LastReported(done[station]);
      reported += last;
      const std::string saved = SavedPrinter(station);
      if (last > 0) {
        EXPECT_TRUE(saved == std::to_string(last) || saved == std::to_string(last + 1))
            << Station(station) << " reported save " << last << ", the file holds " << saved;
      } else {
        EXPECT_TRUE(saved == held[station] || saved == "1")
            << Station(station) << " held " << held[station] << ", the file holds " << saved;
      }
      held[station] = saved;
    }
  }
  ASSERT_GT(reported, 0) << "no save returned in any round";
  setenv("COMPUTERNAME", Station(3).c_str(), 1);
  config::SETCFGVALUE("PRINTERNAME", "after");
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(SavedPrinter(3), "after");
  EXPECT_EQ(SavedPrinter(1), held[1]);
  EXPECT_EQ(SavedPrinter(2), held[2]);
  EXPECT_EQ(testing_support::NamesHere(), std::vector<std::string>{"vat.ini"});
}

// Another station keeps the save's turn (docs/file-protocol.md: byte 2,000,000,000 of vat.ini,
// locked) for longer than a second. A save through the store starts meanwhile: it must wait
// until the turn is free, then save, and show the screen before it waits like every other wait.
TEST(IniTurns, ASaveThroughTheStoreWaitsOutAnotherStationsLongTurn) {
  testing_support::ScopedWorkDir dir;
  WriteFile("vat.ini", "[System]\r\nSerProxy=NO\r\n\r\n");
  testing_support::ForkedChild holder([](testing_support::ForkedChild& child) {
    const int fd = open("vat.ini", O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 2'000'000'000;
    lock.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return std::string("no turn");
    child.Signal();
    child.Wait();
    close(fd);
    return std::string("held");
  });
  ASSERT_TRUE(holder.Wait());

  constexpr auto kHeld = std::chrono::milliseconds(3000);
  std::atomic<bool> released{false};
  std::atomic<int> hooks_while_held{0};
  platform::SetBeforeWaitHook([&] {
    if (!released) ++hooks_while_held;
  });
  const auto start = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_until(start + kHeld);
    released = true;
    holder.Signal();
  });
  setenv("COMPUTERNAME", Station(1).c_str(), 1);
  config::SETCFGVALUE("PRINTERNAME", "waited");
  const auto took = std::chrono::steady_clock::now() - start;
  unsetenv("COMPUTERNAME");
  releaser.join();
  platform::SetBeforeWaitHook({});

  EXPECT_EQ(holder.Result(), "held");
  EXPECT_EQ(SavedPrinter(1), "waited");
  EXPECT_EQ(config::TIniFile_X::New("vat.ini")->ReadString("System", "SerProxy"), "NO");
  EXPECT_GE(took, kHeld);
  EXPECT_LT(took, kHeld + std::chrono::milliseconds(testing_support::kHangSlackMs));
  EXPECT_GE(hooks_while_held, 1) << "the wait for the turn did not pass the wait hook";
  EXPECT_EQ(testing_support::NamesHere(), std::vector<std::string>{"vat.ini"});
}

}  // namespace
