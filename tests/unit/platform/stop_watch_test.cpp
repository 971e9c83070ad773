// The stop watch with waits on two threads at once (the screen's thread and a helper's): the stop
// handlers stay while any watch lives, whichever thread's watch began first or ends first, and
// every live watch hears of a stop. A stop is remembered for the rest of the process, so each case
// runs in a forked child.
#include "stop_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::StopSignalWatch;

std::atomic<int> g_own_handler_calls{0};
std::atomic<int> g_first_heard{0};
std::atomic<int> g_second_heard{0};

void OwnHandler(int) { g_own_handler_calls.fetch_add(1); }
void FirstHeard() { g_first_heard.fetch_add(1); }
void SecondHeard() { g_second_heard.fetch_add(1); }

// The program's own SIGTERM handler, installed as the terminal's is.
void InstallOwnHandler() {
  struct sigaction action = {};
  action.sa_handler = OwnHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

bool OwnHandlerInstalled() {
  struct sigaction current;
  sigaction(SIGTERM, nullptr, &current);
  return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == OwnHandler;
}

// Runs the body in a forked child; its text ("" when all went as expected) comes back.
std::string InChild(const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const std::string text = body();
    const ssize_t written = write(report[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    text += " (child ended: " + std::to_string(status) + ")";
  return text;
}

// One step after another between two threads, in the order the test writes them.
class Steps {
 public:
  void Reach(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    reached_ = step;
    changed_.notify_all();
  }
  void AwaitStep(int step) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return reached_ >= step; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = 0;
};

// The first watch begins on one thread, a second on the other; the first ends while the second
// still waits, and a stop request comes then. The second must still see it (before: the first's
// end put the program's own handler back, and the stop passed the second wait by).
TEST(StopWatch, AWatchOnAnotherThreadStillHearsAStopAfterTheFirstWatchEnded) {
  for (bool first_on_helper : {false, true}) {
    SCOPED_TRACE(first_on_helper ? "the helper's watch began first" : "the main watch began first");
    const std::string result = InChild([first_on_helper] {
      InstallOwnHandler();
      Steps steps;
      std::optional<StopSignalWatch> main_watch;
      if (!first_on_helper) main_watch.emplace(FirstHeard);
      std::thread helper([&] {
        std::optional<StopSignalWatch> watch(std::in_place,
                                             first_on_helper ? FirstHeard : SecondHeard);
        steps.Reach(1);
        steps.AwaitStep(2);
        watch.reset();
        steps.Reach(3);
      });
      steps.AwaitStep(1);
      if (first_on_helper) {
        main_watch.emplace(SecondHeard);
        steps.Reach(2);
        steps.AwaitStep(3);  // the helper's watch, the first, has ended
      } else {
        main_watch.reset();  // the main watch, the first, ends
      }
      raise(SIGTERM);  // handled on this thread before raise returns
      std::string text;
      if (StopSignalWatch::Seen() != SIGTERM) text += "stop not seen; ";
      if (g_second_heard.load() != 1) text += "the live watch did not hear it; ";
      if (g_own_handler_calls.load() != 1) text += "the program's handler did not hear it; ";
      main_watch.reset();
      steps.Reach(2);
      helper.join();
      if (!OwnHandlerInstalled()) text += "the program's handler is not back; ";
      return text;
    });
    EXPECT_EQ(result, "");
  }
}

// Watches begun and ended on four threads at once, many times: afterwards the program's own
// handler is back, and a new watch takes over the stop signals again.
TEST(StopWatch, WatchesOnManyThreadsAtOnceLeaveTheHandlersAsTheyFoundThem) {
  const std::string result = InChild([] {
    InstallOwnHandler();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 20000; ++i) StopSignalWatch watch(i % 2 == 0 ? FirstHeard : nullptr);
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::string text;
    if (!OwnHandlerInstalled()) text += "the program's handler is not back; ";
    {
      StopSignalWatch watch;
      if (OwnHandlerInstalled()) text += "a new watch did not take the signals; ";
      raise(SIGTERM);
    }
    if (StopSignalWatch::Seen() != SIGTERM) text += "stop not seen; ";
    if (g_own_handler_calls.load() != 1) text += "the program's handler did not hear it; ";
    if (!OwnHandlerInstalled()) text += "the program's handler is not back at the end; ";
    return text;
  });
  EXPECT_EQ(result, "");
}

}  // namespace
