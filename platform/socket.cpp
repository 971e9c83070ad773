// The parts of socket.h that need no system call of their own: object plumbing.
#include "platform/socket.h"

#include <utility>

namespace platform {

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
