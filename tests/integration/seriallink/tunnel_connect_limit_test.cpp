// A proxy that never completes the handshake must not hold the program: the tunnel's connect gives
// up after its own limit of five seconds and shows "Timeout" on row 7.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "console/console.h"
#include "platform/socket.h"
#include "seriallink/tunnel.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/time_bounds.h"

namespace seriallink {
namespace {

TEST(TunnelConnectLimit, AHandshakeThatNeverCompletesShowsTimeoutAfterFiveSeconds) {
  auto presenter = std::make_unique<console::HeadlessPresenter>();
  console::HeadlessPresenter* keys = presenter.get();
  console::SetPresenter(std::move(presenter));
  testing_support::ResetSerialLink();
  // With a backlog of 0 the system queues one connection and drops the next one's handshake.
  platform::TcpListener listener = platform::TcpListener::Listen(0);
  ASSERT_TRUE(listener.is_open());
  platform::TcpConnection queued =
      platform::TcpConnection::Connect("127.0.0.1", listener.port(), 1000);
  ASSERT_EQ(queued.failure(), platform::ConnectFailure::kNone);

  keys->PushKey('x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TunnelConnect("CLIENT", listener.port()));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  EXPECT_GE(took, 5000);
  EXPECT_LE(took, 5000 + testing_support::kHangSlackMs);
  const std::string line = "     Can't connect with 127.0.0.1: Timeout";
  EXPECT_EQ(console::GetScreen().RowText(7).substr(0, line.size() + 1), line + " ");
  EXPECT_EQ(keys->pending_keys(), 0u);
  testing_support::ResetSerialLink();
  while (platform::SocketStartCount() > 0) platform::ReleaseSockets();
}

}  // namespace
}  // namespace seriallink
