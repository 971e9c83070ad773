// The transcript shared and stalled: two writers of one file keep every line of each, and a write
// that does not come back costs the lines it holds up, never the end of the run.
#include "app/transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace app {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class TranscriptSharedTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::fault_injection::Reset(); }
  testing_support::ScopedWorkDir dir_;
};

// A script's operator reads why in the system's words, not as a number.
TEST_F(TranscriptSharedTest, AFileThatCannotBeOpenedIsToldInTheSystemsWords) {
  std::string error;
  EXPECT_FALSE(Transcript::Open("missing/run.txt", "1", &error));
  EXPECT_EQ(error, "cannot open the transcript missing/run.txt: No such file or directory");
}

TEST_F(TranscriptSharedTest, TwoWritersOfOneFileKeepEveryLineOfEachInOrder) {
  std::string error;
  std::unique_ptr<Transcript> first = Transcript::Open("shared.txt", "1", &error);
  std::unique_ptr<Transcript> second = Transcript::Open("shared.txt", "2", &error);
  ASSERT_TRUE(first && second) << error;
  for (int i = 0; i < 100; ++i) {
    first->Note("first " + std::to_string(i));
    second->Note("second " + std::to_string(i));
  }
  first->Close();
  second->Close();
  EXPECT_EQ(first->TakeFailure() + second->TakeFailure(), "");
  int headers = 0;
  int next[2] = {0, 0};
  for (const std::string& line : Lines(testing_support::ReadFile("shared.txt"))) {
    if (line.rfind("# scaletest ", 0) == 0) {
      ++headers;
    } else if (EndsWith(line, " first " + std::to_string(next[0]))) {
      ++next[0];
    } else if (EndsWith(line, " second " + std::to_string(next[1]))) {
      ++next[1];
    } else {
      ADD_FAILURE() << "lost, torn or out of order: " << line;
    }
  }
  EXPECT_EQ(headers, 2);
  EXPECT_EQ(next[0], 100);
  EXPECT_EQ(next[1], 100);
}

// Holds the transcript's writer in a write until it is let go.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Opens it at the latest after `ms`.
  void OpenAfter(int64_t ms) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      opened_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open_; });
    }
    Open();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST_F(TranscriptSharedTest, AWriteThatDoesNotComeBackCostsItsLinesNotTheEnd) {
  std::string error;
  std::unique_ptr<Transcript> transcript = Transcript::Open("run.txt", "1", &error);
  ASSERT_TRUE(transcript) << error;
  // The header goes out; the write of the first line does not come back.
  const auto gate = std::make_shared<Gate>();
  platform::fault_injection::Fault fault;
  fault.call = platform::fault_injection::Call::kWrite;
  fault.nth = 2;
  fault.hold = [gate] { gate->Wait(); };
  platform::fault_injection::Arm(fault);
  for (int i = 0; i < 5; ++i) transcript->Note("line " + std::to_string(i));
  // Lets the write go in any case, so that a Close that waits for it cannot hang the test.
  std::thread watchdog(
      [gate] { gate->OpenAfter(Transcript::kCloseWaitMs + 3 * testing_support::kHangSlackMs); });
  const auto began = std::chrono::steady_clock::now();
  transcript->Close();
  const auto took = std::chrono::steady_clock::now() - began;
  gate->Open();
  watchdog.join();
  EXPECT_GE(took, std::chrono::milliseconds(Transcript::kCloseWaitMs));
  EXPECT_LT(took,
            std::chrono::milliseconds(Transcript::kCloseWaitMs + testing_support::kHangSlackMs));
  EXPECT_EQ(transcript->TakeFailure(),
            "the transcript did not answer within 3 s: 5 lines were not written");
  // The writer, let go after the end, hands over the line it held and nothing more; what it uses
  // outlives the transcript.
  transcript.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Lines(testing_support::ReadFile("run.txt")).size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<std::string> lines = Lines(testing_support::ReadFile("run.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines[1], " line 0")) << lines[1];
}

}  // namespace
}  // namespace app
