#include "seriallink/tunnel.h"

#include <climits>
#include <string>

#include "config/config_store.h"
#include "platform/deadline.h"
#include "platform/operator.h"
#include "platform/process_state.h"
#include "platform/socket.h"
#include "seriallink/connect_failure.h"
#include "seriallink/link_limits.h"

namespace seriallink {
namespace {

// The one connection of tunnel mode. Each connect attempt replaces it, which closes the one
// before.
const platform::StatePiece<platform::TcpConnection> kConnection(platform::StateLayer::kSerialLink);

platform::TcpConnection& Connection() { return kConnection.Get(); }

const platform::StatePiece<platform::SystemError> kSendFailure(platform::StateLayer::kSerialLink);
const platform::StatePiece<std::optional<platform::SystemError>> kLost(
    platform::StateLayer::kSerialLink);

// "address:port" of the proxy last connected to, for reports.
const platform::StatePiece<std::string> kPeer(platform::StateLayer::kSerialLink);

struct ConnectOutcome {
  platform::SystemError error;
  platform::ConnectFailure failure = platform::ConnectFailure::kNone;
};
const platform::StatePiece<ConnectOutcome> kConnectOutcome(platform::StateLayer::kSerialLink);

void NoteLost(platform::SystemError why) {
  if (why.subject.empty()) why.subject = kPeer.Get();
  if (!kLost.Get()) kLost.Get() = std::move(why);
}

// The configured TCP port as the socket layer takes it; anything that is not a port becomes 0,
// which the socket layer refuses.
int64_t TcpPortNumber(double value) {
  if (!(value >= 1 && value <= 65535)) return 0;
  return static_cast<int64_t>(value);
}

// Replaces the connection with a new one to the proxy at `shown` (the address as reported) and
// keeps why it failed. False when it did.
bool ConnectTo(const std::string& shown, double tcp_port) {
  platform::StartSockets();
  kLost.Get().reset();
  kPeer.Get() = shown + ":" + std::to_string(TcpPortNumber(tcp_port));
  Connection() = platform::TcpConnection::Connect(shown, TcpPortNumber(tcp_port), kConnectWaitMs);
  ConnectOutcome& outcome = kConnectOutcome.Get();
  outcome = {};
  const platform::ConnectFailure failure = Connection().failure();
  // A connect that a stop request ended has no failure to tell.
  if (failure != platform::ConnectFailure::kNone && failure != platform::ConnectFailure::kStopped) {
    outcome = {Connection().last_error(), failure};
  }
  return failure == platform::ConnectFailure::kNone;
}

}  // namespace

bool IsTunnelModeValue(std::string_view value) { return value == "YES"; }

bool TunnelModeConfigured() {
  const config::CfgValue mode = config::GETCFGVALUE("SERPROXY_MODE");
  return mode.is_text() && IsTunnelModeValue(mode.text());
}

bool TunnelInit(int port) {
  const std::string n = std::to_string(port);
  const config::CfgValue address = config::GETCFGVALUE("COM" + n + "_ADDR");
  const config::CfgValue tcp_port = config::GETCFGVALUE("COM" + n + "_PORT");
  return TunnelConnect(address.text(), tcp_port.number());
}

bool TunnelConnect(std::string_view address, double tcp_port) {
  std::string shown(address == "CLIENT" ? std::string_view("127.0.0.1") : address);
  if (ConnectTo(shown, tcp_port)) return true;
  // The program ends at its next key wait; a failure shown now would be its last screen.
  if (Connection().failure() == platform::ConnectFailure::kStopped) return false;
  platform::Operator& op = platform::GetOperator();
  op.ShowAt(7, 5,
            "Can't connect with " + shown + ": " +
                std::string(ConnectFailureText(Connection().failure())));
  op.ShowAt(8, 5, "Press a key to terminate the program");
  op.WaitKey();
  return false;
}

const platform::SystemError& TunnelConnectFailure() { return kConnectOutcome.Get().error; }

std::string DescribeTunnelConnectFailure() {
  const ConnectOutcome& outcome = kConnectOutcome.Get();
  const platform::SystemError& error = outcome.error;
  if (error.code == 0) return "";
  if (error.native != 0) return platform::DescribeSystemError(error);
  // "DOS Error -1" would say nothing of a time-out: the screen's words do.
  return std::string(ConnectFailureText(outcome.failure)) + " in " + error.operation + " of " +
         error.subject;
}

int TunnelSend(std::string_view text) {
  platform::SystemError& failure = kSendFailure.Get();
  failure = {};
  const platform::Deadline deadline =
      platform::Deadline::In(SendWaitMs(static_cast<int64_t>(text.size())));
  // One send takes what fits in the socket; the rest follows.
  for (std::string_view rest = text; !rest.empty();) {
    const int64_t sent = Connection().Send(rest, static_cast<int>(deadline.RemainingMs()));
    if (sent > 0) {
      rest.remove_prefix(static_cast<size_t>(sent));
    } else if (!Connection().is_open()) {
      failure = {kTunnelNotConnectedCode, 0, "send", ""};
      break;
    } else if (sent == platform::kSocketNoData || sent == 0) {
      failure = {kTunnelSendTimedOutCode, 0, "send", Connection().last_error().subject};
      break;
    } else {
      failure = Connection().last_error();
      NoteLost(failure);  // the system refused the send: the connection is gone
      break;
    }
  }
  return static_cast<int>(text.size());
}

const platform::SystemError& TunnelSendFailure() { return kSendFailure.Get(); }

std::string TunnelRead(int count) {
  int received = 0;
  return TunnelRead(count, ReadWaitMs(count), &received);
}

std::string TunnelRead(int count, int wait_ms, int* received) {
  *received = 0;
  if (count < 1) return "";
  std::string buffer(static_cast<size_t>(count), ' ');
  if (kLost.Get()) return buffer;  // nothing more can come
  const int64_t got = Connection().Receive(buffer.data(), buffer.size(), wait_ms);
  if (got > 0) {
    *received = static_cast<int>(got);
  } else if (got == 0) {
    NoteLost({kTunnelClosedCode, 0, "receive", ""});
  } else if (got == platform::kSocketFailed && Connection().is_open()) {
    NoteLost(Connection().last_error());
  }
  return buffer;
}

// As a serial port's count: what has arrived and waits to be read.
int TunnelCount() {
  const int64_t waiting = Connection().ReadableCount();
  return waiting > INT_MAX ? INT_MAX : static_cast<int>(waiting);
}

std::optional<platform::SystemError> TunnelLost() { return kLost.Get(); }

bool TunnelReconnect(int port, platform::SystemError* why) {
  const std::string n = std::to_string(port);
  const config::CfgValue address = config::GETCFGVALUE("COM" + n + "_ADDR");
  const config::CfgValue tcp_port = config::GETCFGVALUE("COM" + n + "_PORT");
  const std::string shown = address.text() == "CLIENT" ? "127.0.0.1" : address.text();
  if (ConnectTo(shown, tcp_port.number())) return true;
  *why = Connection().last_error();
  if (why->subject.empty()) why->subject = shown;
  return false;
}

bool TunnelClose() {
  kLost.Get().reset();
  Connection().Close();
  platform::ReleaseSockets();
  return true;
}

bool TunnelFlush() { return true; }

}  // namespace seriallink
