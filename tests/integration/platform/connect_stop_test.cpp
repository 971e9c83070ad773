// A stop request (SIGTERM, SIGHUP, SIGINT) while a connect waits for a proxy that never answers
// ends the wait at once instead of after the connect's five seconds: a process that leaves the
// signal's action at the default dies of it, and one that handles it (as the terminal does, with
// SA_RESTART) hears of it and gets the failed connect back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "seriallink/link_limits.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/time_bounds.h"

namespace platform {
namespace {

volatile sig_atomic_t g_heard = 0;
void OnSignal(int signal_number) { g_heard = signal_number; }

constexpr int kEndedByRequest = 42;

// In the child: connects to the port and reports how the connect ended.
[[noreturn]] void ConnectInChild(int port, int signal_number, bool handled, int ready_fd) {
  if (handled) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
  const char ready = 'r';
  if (write(ready_fd, &ready, 1) != 1) _exit(2);
  TcpConnection connection = TcpConnection::Connect("127.0.0.1", port, seriallink::kConnectWaitMs);
  const bool ended_by_request = !connection.is_open() && g_heard == signal_number;
  _exit(ended_by_request ? kEndedByRequest : 3);
}

TEST(SocketConnectStop, AStopSignalEndsAConnectThatWaitsForAProxyAtOnce) {
  // With a backlog of 0 the system queues one connection and drops the next one's handshake.
  TcpListener listener = TcpListener::Listen(0);
  ASSERT_TRUE(listener.is_open());
  TcpConnection queued =
      TcpConnection::Connect("127.0.0.1", listener.port(), seriallink::kConnectWaitMs);
  ASSERT_EQ(queued.error_code(), 0);

  int64_t longest_ms = 0;
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    for (bool handled : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (handled ? ", handled" : ", default"));
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) ConnectInChild(listener.port(), signal_number, handled, ready[1]);
      close(ready[1]);
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1);
      close(ready[0]);
      // Well inside the connect's wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto signalled = std::chrono::steady_clock::now();
      ASSERT_EQ(kill(child, signal_number), 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - signalled)
                               .count();
      if (handled) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), kEndedByRequest);
      } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
      }
      // The connect's own limit is 5 s, of which 4.7 s were left.
      EXPECT_LT(took, testing_support::kHangSlackMs);
      longest_ms = std::max(longest_ms, took);
    }
  }
  RecordProperty("longest_signal_to_end_ms", static_cast<int>(longest_ms));
  std::printf("longest time from the signal to the end of the connect: %lld ms\n",
              static_cast<long long>(longest_ms));
}

}  // namespace
}  // namespace platform
