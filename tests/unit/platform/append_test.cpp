// Appending to a file that others append to as well: the append flag of File, and the line
// appender, whose helper process writes the lines so that the caller is never held by the file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/support/file_helpers.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using platform::LineAppender;
using End = platform::LineAppender::End;

std::string Numbered(const std::string& prefix, int from, int to) {
  std::string lines;
  for (int i = from; i < to; ++i) lines += prefix + std::to_string(i) + "\n";
  return lines;
}

// Waits up to ten seconds for the file to hold `bytes`.
bool Holds(const std::string& path, const std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (testing_support::ReadFile(path) != bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(AppendFlag, EveryWriteGoesToTheEndWhateverTheOtherWriterAdded) {
  testing_support::ScopedWorkDir dir;
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  flags.append = true;
  File first = File::Open("log.txt", flags);
  File second = File::Open("log.txt", flags);
  ASSERT_TRUE(first.valid() && second.valid());
  for (const auto& [file, line] : {std::pair{&first, "a1\n"}, std::pair{&second, "b1\n"},
                                   std::pair{&first, "a2\n"}, std::pair{&second, "b2\n"}}) {
    ASSERT_EQ(file->Write(line, 3), 3);
  }
  EXPECT_EQ(testing_support::ReadFile("log.txt"), "a1\nb1\na2\nb2\n");
}

TEST(LineAppender, LinesReachTheFileInOrderAndAreCounted) {
  testing_support::ScopedWorkDir dir;
  testing_support::WriteFile("log.txt", "before\n");
  platform::SystemError error;
  std::unique_ptr<LineAppender> log = LineAppender::Open("log.txt", &error);
  ASSERT_TRUE(log) << platform::DescribeSystemError(error);
  ASSERT_TRUE(log->Append(Numbered("batch ", 0, 3)));
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(log->Append(Numbered("line ", i, i + 1)));
  ASSERT_EQ(log->Finish(platform::kWaitForever), End::kWritten);
  EXPECT_EQ(log->LinesWritten(), 2003);
  EXPECT_EQ(testing_support::ReadFile("log.txt"),
            "before\n" + Numbered("batch ", 0, 3) + Numbered("line ", 0, 2000));
}

TEST(LineAppender, NameThatLeadsToNoRegularFileIsRefused) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  ASSERT_EQ(mkdir("folder", 0777), 0);
  const struct Case {
    const char* name;
    int code;
  } cases[] = {{"missing/log.txt", platform::system_error::kFileNotFound},
               {"fifo", platform::system_error::kBadFileType},
               {"folder", platform::system_error::kAccessDenied}};
  for (const Case& c : cases) {
    platform::SystemError error;
    EXPECT_FALSE(LineAppender::Open(c.name, &error)) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_NE(error.native, 0) << c.name;  // the system's words can be given
  }
}

// A script that reads the program's output to its end, or a table lock, must not wait for the
// helper: it holds nothing the program had open.
TEST(LineAppender, TheHelperHoldsNoneOfTheCallersDescriptors) {
  testing_support::ScopedWorkDir dir;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  platform::SystemError error;
  std::unique_ptr<LineAppender> log = LineAppender::Open("log.txt", &error);
  ASSERT_TRUE(log);
  close(pipe_ends[1]);
  struct pollfd end = {pipe_ends[0], POLLIN, 0};
  EXPECT_EQ(poll(&end, 1, 5000), 1);  // the end of the pipe: no other writer is left
  char byte;
  EXPECT_EQ(read(pipe_ends[0], &byte, 1), 0);
  close(pipe_ends[0]);
  EXPECT_EQ(log->Finish(platform::kWaitForever), End::kWritten);
}

TEST(LineAppender, WhatWasHandedOverIsWrittenAfterTheProgramIsKilled) {
  testing_support::ScopedWorkDir dir;
  testing_support::ForkedChild program([](testing_support::ForkedChild&) {
    platform::SystemError error;
    std::unique_ptr<LineAppender> log = LineAppender::Open("log.txt", &error);
    if (!log) return std::string("not opened");
    for (int i = 0; i < 500; ++i) log->Append(Numbered("line ", i, i + 1));
    kill(getpid(), SIGKILL);
    return std::string("not killed");
  });
  EXPECT_EQ(program.Result(), "<child died>");
  EXPECT_TRUE(Holds("log.txt", Numbered("line ", 0, 500)));
}

TEST(LineAppender, AFailedWriteIsReportedWithItsCode) {
  testing_support::ScopedWorkDir dir;
  // The helper is made with a file-size limit of 100 bytes (its own, from the fork on).
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  platform::SystemError error;
  std::unique_ptr<LineAppender> log = LineAppender::Open("log.txt", &error);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  ASSERT_TRUE(log);
  const std::string line(49, 'x');
  for (int i = 0; i < 10; ++i) log->Append(line + "\n");
  EXPECT_EQ(log->Finish(platform::kWaitForever), End::kFailed);
  EXPECT_EQ(log->last_error().code, platform::system_error::kFileTooLarge);
  EXPECT_EQ(log->last_error().operation, "write");
  EXPECT_LT(log->LinesWritten(), 10);
  EXPECT_FALSE(log->Append(line + "\n"));
  EXPECT_EQ(log->last_error().code, platform::system_error::kFileTooLarge);
}

}  // namespace
