// The tunnel end to end through the real ser2net, bridging a TCP port to the simulated scale on a
// pseudo-terminal. The same scale is also reached directly through the serial driver, so the two
// paths are compared on the same replies in the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "platform/socket.h"
#include "seriallink/serial_driver.h"
#include "seriallink/tunnel.h"
#include "tests/support/child_process.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace tunnel_test {
namespace {

using testing_support::ChildProcess;
using testing_support::FindProgram;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int FreePort() {
  platform::TcpListener listener = platform::TcpListener::Listen();
  return listener.port();
}

// Reads one character at a time until a line end, as the reply capture does; gives up after
// two seconds so a lost reply fails the test instead of hanging it.
std::string CollectLine(const std::function<std::string()>& read_one) {
  std::string line;
  auto start = Clock::now();
  while (line.empty() || line.back() != '\n') {
    if (MsSince(start) > 2000) break;
    const std::string got = read_one();
    // A tunnel read that found nothing gives a blank; every reply here starts with a letter, so
    // blanks before it only mean the reply is late (a loaded machine), not part of it.
    if (line.empty() && got == " ") continue;
    line += got;
  }
  return line;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
    testing_support::ResetSerialLink();

    const std::string scalesim = testing_support::BuildDir() + "/scalesim";
    ASSERT_FALSE(FindProgram(scalesim).empty()) << "build scalesim first: " << scalesim;

    ASSERT_TRUE(scale_.Start({scalesim, "--dir", work_.path(), "--port", "1"}, "scalesim.out"));
    const std::string link = work_.path() + "/com1";
    for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << testing_support::ReadFile("scalesim.out");
    device_ = std::filesystem::read_symlink(link).string();
  }

  void StartProxy() {
    const std::string ser2net = FindProgram("ser2net");
    ASSERT_FALSE(ser2net.empty()) << "ser2net is missing: install the Debian package ser2net";
    port_ = FreePort();
    std::ofstream("ser2net.yaml") << "connection: &scale\n"
                                  << "  accepter: tcp,127.0.0.1," << port_ << "\n"
                                  << "  connector: serialdev," << device_ << ",9600n81,local\n"
                                  << "  options:\n"
                                  << "    chardelay: false\n";
    ASSERT_TRUE(proxy_.Start({ser2net, "-n", "-c", "ser2net.yaml"}, "ser2net.out"));
  }

  // Connects the tunnel once ser2net listens. Each refused attempt shows its failure lines and
  // waits for a key, so every attempt gets one.
  bool ConnectThroughProxy() {
    for (int attempt = 0; attempt < 250; ++attempt) {
      keys_->PushKey('x');
      if (seriallink::TunnelConnect("CLIENT", port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "ser2net never accepted: " << testing_support::ReadFile("ser2net.out");
    return false;
  }

  void TearDown() override { testing_support::ResetSerialLink(); }

  // One command through the tunnel and its reply line.
  static std::string TunnelExchange(const std::string& command) {
    EXPECT_EQ(seriallink::TunnelSend(command), static_cast<int>(command.size()));
    return CollectLine([] { return seriallink::TunnelRead(1); });
  }

  static std::string DirectExchange(int32_t handle, const std::string& command) {
    EXPECT_TRUE(seriallink::OUTCHR(handle, command, static_cast<int32_t>(command.size())));
    return CollectLine([handle] {
      char byte = 0;
      return seriallink::INCHR(handle, 1, &byte) == 1 ? std::string(1, byte) : std::string();
    });
  }

  console::HeadlessPresenter* keys_ = nullptr;
  testing_support::ScopedWorkDir work_;
  ChildProcess scale_;
  ChildProcess proxy_;
  std::string device_;
  int port_ = 0;
};

TEST_F(Ser2netTest, CommandsAndRepliesPassThroughTheProxyUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  ASSERT_TRUE(ConnectThroughProxy());
  EXPECT_EQ(TunnelExchange("T\r\n"), "T S       0.000 kg\r\n");
  EXPECT_EQ(TunnelExchange("SI\r\n"), "S S      12.345 kg\r\n");
  EXPECT_EQ(TunnelExchange("Z\r\n"), "Z A\r\n");
  EXPECT_EQ(seriallink::TunnelCount(), 0);
  EXPECT_TRUE(seriallink::TunnelClose());
}

// The reply capture counts what the proxy has delivered as waiting, as on a local port.
TEST_F(Ser2netTest, CountIsTheReplyWaitingOnTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  ASSERT_TRUE(ConnectThroughProxy());
  const std::string reply = "T S       0.000 kg\r\n";
  EXPECT_EQ(seriallink::TunnelSend("T\r\n"), 3);
  const auto start = Clock::now();
  while (seriallink::TunnelCount() < static_cast<int>(reply.size()) && MsSince(start) < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(seriallink::TunnelCount(), static_cast<int>(reply.size()));
  EXPECT_EQ(seriallink::TunnelRead(static_cast<int>(reply.size())), reply);
  EXPECT_EQ(seriallink::TunnelCount(), 0);
}

TEST_F(Ser2netTest, TheProxyGoingAwayMidSessionGivesSpacesAndNoHang) {
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  ASSERT_TRUE(ConnectThroughProxy());
  EXPECT_EQ(TunnelExchange("T\r\n"), "T S       0.000 kg\r\n");
  proxy_.Stop();
  // Reads so long that waiting out their limit would take seconds each.
  const int count = static_cast<int>(testing_support::kLongReadCount);
  auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(seriallink::TunnelSend("T\r\n"), 3);
    EXPECT_EQ(seriallink::TunnelRead(count), std::string(count, ' '));
  }
  EXPECT_LT(MsSince(start), testing_support::kHangSlackMs);
}

TEST_F(Ser2netTest, ReplyLatencyThroughTheProxyAgainstTheDirectLine) {
  constexpr int kRounds = 25;
  const std::string command = "T\r\n";
  const std::string reply = "T S       0.000 kg\r\n";

  std::vector<double> direct;
  // The direct line first, before ser2net exists to claim the device.
  const int32_t handle = seriallink::INIT_PORT(device_, 9600, 8, 0, 1, 8000);
  ASSERT_TRUE(seriallink::ISWORKING(handle));
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    ASSERT_EQ(DirectExchange(handle, command), reply);
    direct.push_back(MsSince(start));
  }
  ASSERT_TRUE(seriallink::UNINT_PORT(handle));

  std::vector<double> tunnel;
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  ASSERT_TRUE(ConnectThroughProxy());
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    ASSERT_EQ(TunnelExchange(command), reply);
    tunnel.push_back(MsSince(start));
  }
  seriallink::TunnelClose();

  const double direct_ms = Median(direct);
  const double tunnel_ms = Median(tunnel);
  std::printf("reply latency, median of %d: direct %.3f ms, through ser2net %.3f ms, ratio %.2f\n",
              kRounds, direct_ms, tunnel_ms, tunnel_ms / direct_ms);
  RecordProperty("direct_us", static_cast<int>(direct_ms * 1000));
  RecordProperty("tunnel_us", static_cast<int>(tunnel_ms * 1000));
  // Below the serial driver's read limit: a reply never waits out a read.
  EXPECT_LT(tunnel_ms, 250.0);
}

}  // namespace
}  // namespace tunnel_test
