// TCP client sockets for the tunnel to a serial-to-network proxy. A TcpConnection owns its socket
// and closes it (shutdown both ways, then close) when it ends or is replaced. Connect reports its
// outcome in the connection's error code and description, the texts the user may see. Every wait
// here is bounded, so a dead or silent proxy can never freeze the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_handle.h"
#include "platform/system_error.h"

namespace platform {

// Socket support is counted: the first start makes it usable and it ends when every start has
// been released. Where the system needs nothing set up, only the count moves.
void StartSockets();
void ReleaseSockets();
int SocketStartCount();

// Error codes and descriptions of a connection (besides the system's error numbers).
constexpr int kConnectFailedCode = 2;
constexpr int kConnectTimeoutCode = -1;
// The program was asked to stop while the connect waited: there is nothing to tell the user.
constexpr int kConnectStoppedCode = system_error::kOperationAborted;
inline constexpr std::string_view kResolveFailedText = "Generic error in GetHostByName()";
inline constexpr std::string_view kConnectFailedText = "Connection failed";
inline constexpr std::string_view kConnectTimeoutText = "Timeout";
inline constexpr std::string_view kUnknownErrorText = "Unknown error";

// How long a connect may wait for its outcome.
constexpr int kConnectWaitMs = 5000;
// How long a receive waits for data: the serial driver's read limit.
constexpr int ReadWaitMs(size_t count) {
  return count > 1'000'000'000 ? 1'000'000'250 : 250 + static_cast<int>(count);
}
// How long a send waits for room: as a read of that length would, but never beyond the connect
// limit.
constexpr int SendWaitMs(size_t count) {
  return ReadWaitMs(count) < kConnectWaitMs ? ReadWaitMs(count) : kConnectWaitMs;
}

// Results of Send and Receive that are not byte counts.
constexpr int64_t kSocketFailed = -1;
constexpr int64_t kSocketNoData = -2;  // the wait ended before the socket was ready

class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to a host name or dotted IPv4 address and a TCP port. Error code 0 when the
  // connection stands; otherwise the code and description say why (see the constants above; a
  // name that cannot be resolved gives kResolveFailedText, a port outside 1-65535 is refused as
  // kConnectFailedText). The socket has keep-alive on and is in blocking mode afterwards.
  static TcpConnection Connect(std::string_view address, int64_t port,
                               int wait_ms = kConnectWaitMs);

  int error_code() const { return error_code_; }
  const std::string& error_description() const { return error_description_; }
  bool is_open() const { return handle_ != kNoHandle; }

  // Waits up to SendWaitMs(data.size()) until the socket can take data, then makes one send of
  // the whole text. Returns the bytes accepted, kSocketFailed, or kSocketNoData when the wait ran
  // out. A peer that has gone never raises SIGPIPE.
  int64_t Send(std::string_view data);
  // Waits up to wait_ms until data can be read, then makes one receive of up to count bytes into
  // the start of buffer. Returns the bytes received, 0 when the peer closed the connection,
  // kSocketFailed on failure, or kSocketNoData when nothing arrived in time.
  int64_t Receive(char* buffer, size_t count, int wait_ms);
  int64_t Receive(char* buffer, size_t count) { return Receive(buffer, count, ReadWaitMs(count)); }
  // Bytes received and waiting to be read; 0 also when closed or when the system cannot tell.
  int64_t ReadableCount() const;

  // Shuts the connection down both ways and closes the socket; harmless when already closed.
  void Close();

 private:
  TcpConnection(NativeHandle handle, int code, std::string description)
      : handle_(handle), error_code_(code), error_description_(std::move(description)) {}
  static TcpConnection Failed(int code, std::string_view description);

  friend class TcpListener;

  NativeHandle handle_ = kNoHandle;
  int error_code_ = 0;
  std::string error_description_;
};

// A listening socket on the loopback address. The program itself never listens; tests use this
// to stand in for a proxy without reaching for the operating system themselves.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on 127.0.0.1 at a free port chosen by the system. With a backlog of 0 the system
  // queues a single unaccepted connection and ignores further attempts.
  static TcpListener Listen(int backlog = 8);

  bool is_open() const { return handle_ != kNoHandle; }
  int port() const { return port_; }
  // Waits up to wait_ms for a connection; the result is not open when none came.
  TcpConnection Accept(int wait_ms);
  void Close();

 private:
  NativeHandle handle_ = kNoHandle;
  int port_ = 0;
};

}  // namespace platform
