// TCP client sockets for the tunnel to a serial-to-network proxy. A TcpConnection owns its socket
// and closes it (shutdown both ways, then close) when it ends or is replaced. Connect reports what
// failed and the system's error number; what the user is told is the caller's to decide. Every
// wait here has a limit in milliseconds that the caller gives, so that a dead or silent proxy
// cannot freeze the console.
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

// What failed when a connect failed.
enum class ConnectFailure {
  kNone,
  kResolve,  // the name was not found
  kRefused,  // no one accepts at that address and port, or the port is outside 1-65535
  kTimeout,  // no outcome within the wait
  kStopped,  // the program was asked to stop while the connect waited
  kSystem,   // any other failure of the system
};

// The error code of a failed connect, where the system gives none of its own.
constexpr int kConnectFailedCode = 1225;  // the remote side refused (Windows' own code for it)
constexpr int kConnectTimeoutCode = -1;
constexpr int kConnectStoppedCode = system_error::kOperationAborted;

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

  // Connects to a host name or dotted IPv4 address and a TCP port, waiting at most wait_ms for the
  // outcome. Error code 0 and no failure when the connection stands; otherwise the failure says
  // what failed and the code is the system's (the resolver's, for a name) or one of the constants
  // above. The socket has keep-alive on and is in blocking mode afterwards.
  static TcpConnection Connect(std::string_view address, int64_t port, int wait_ms);

  int error_code() const { return error_.code; }
  ConnectFailure failure() const { return failure_; }
  // The last failure whole (connect, send or receive): the code above, the system's own number
  // behind it (0 where the system gave none, as for a time-out or a name not found), the
  // operation and "address:port".
  const SystemError& last_error() const { return error_; }
  bool is_open() const { return handle_ != kNoHandle; }

  // Waits up to wait_ms until the socket can take data, then makes one send of the whole text.
  // Returns the bytes accepted, kSocketFailed, or kSocketNoData when the wait ran out. A peer that
  // has gone never raises SIGPIPE.
  int64_t Send(std::string_view data, int wait_ms);
  // Waits up to wait_ms until data can be read, then makes one receive of up to count bytes into
  // the start of buffer. Returns the bytes received, 0 when the peer closed the connection,
  // kSocketFailed on failure, or kSocketNoData when nothing arrived in time.
  int64_t Receive(char* buffer, size_t count, int wait_ms);
  // Bytes received and waiting to be read; 0 also when closed or when the system cannot tell.
  int64_t ReadableCount() const;

  // Shuts the connection down both ways and closes the socket; harmless when already closed.
  void Close();

  // A connection on a socket that was accepted elsewhere (the program itself never listens; the
  // tests' stand-in proxy does). It owns the socket from now on.
  static TcpConnection FromAccepted(NativeHandle handle);

 private:
  TcpConnection(NativeHandle handle, int code, ConnectFailure failure)
      : handle_(handle), error_{code, 0, {}, {}}, failure_(failure) {}
  static TcpConnection Failed(int code, ConnectFailure failure);
  static TcpConnection Failed(SystemError error, ConnectFailure failure);
  // A failed connect to peer ("address:port"): the code, the system's number behind it, the step.
  static TcpConnection Failed(int code, ConnectFailure failure, int native, const char* step,
                              const std::string& peer);
  // The back end's half of Connect: the socket and its connect, to an IPv4 address (network byte
  // order) and a port already checked.
  static TcpConnection ConnectResolved(uint32_t ipv4, uint16_t port, int wait_ms,
                                       const std::string& peer);
  // Records a failed send or receive with the system's own number.
  void Fail(const char* operation, int native);

  NativeHandle handle_ = kNoHandle;
  SystemError error_;
  std::string peer_;  // "address:port", for the report
  ConnectFailure failure_ = ConnectFailure::kNone;
};

}  // namespace platform
