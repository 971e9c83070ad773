// The parts of socket.h that need no system call of their own: object plumbing, the start count
// and the connect's checks before the first socket call.
#include "platform/socket.h"

#include <utility>

#include "platform/process_state.h"
#include "platform/socket_system.h"

namespace platform {
namespace {

// Starts without releases: the system's sockets stay usable to the end of the process.
struct SocketStarts {
  int count = 0;
};
const StatePiece<SocketStarts> kSocketStarts(StateLayer::kPlatform);

}  // namespace

void StartSockets() {
  socket_system::Start();
  ++kSocketStarts.Get().count;
}

void ReleaseSockets() {
  int& count = kSocketStarts.Get().count;
  if (count > 0) --count;
}

int SocketStartCount() { return kSocketStarts.Get().count; }

TcpConnection TcpConnection::Connect(std::string_view address, int64_t port, int wait_ms) {
  const std::string peer = std::string(address) + ":" + std::to_string(port);
  if (const int code = socket_system::Start(); code != 0) {
    return Failed(code, ConnectFailure::kSystem, code, "start", peer);
  }
  uint32_t ipv4 = 0;
  int native = 0;
  if (const int code = socket_system::Resolve(std::string(address), &ipv4, &native); code != 0) {
    return Failed(code, ConnectFailure::kResolve, native, "resolve", peer);
  }
  // A port outside the TCP range must not wrap round to some other port.
  if (port < 1 || port > 65535) {
    return Failed(kConnectFailedCode, ConnectFailure::kRefused, 0, "connect", peer);
  }
  return ConnectResolved(ipv4, static_cast<uint16_t>(port), wait_ms, peer);
}

TcpConnection TcpConnection::Failed(int code, ConnectFailure failure, int native, const char* step,
                                    const std::string& peer) {
  return Failed(SystemError{code, native, step, peer}, failure);
}

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      error_(std::move(other.error_)),
      peer_(std::move(other.peer_)),
      failure_(other.failure_) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    error_ = std::move(other.error_);
    peer_ = std::move(other.peer_);
    failure_ = other.failure_;
  }
  return *this;
}

TcpConnection TcpConnection::Failed(int code, ConnectFailure failure) {
  return TcpConnection(kNoHandle, code, failure);
}

TcpConnection TcpConnection::FromAccepted(NativeHandle handle) {
  return TcpConnection(handle, 0, ConnectFailure::kNone);
}

TcpConnection TcpConnection::Failed(SystemError error, ConnectFailure failure) {
  TcpConnection failed(kNoHandle, error.code, failure);
  failed.peer_ = error.subject;
  failed.error_ = std::move(error);
  return failed;
}

}  // namespace platform
