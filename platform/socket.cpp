// The parts of socket.h that need no system call of their own: object plumbing.
#include "platform/socket.h"

#include <utility>

namespace platform {

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      error_code_(other.error_code_),
      error_description_(std::move(other.error_description_)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    error_code_ = other.error_code_;
    error_description_ = std::move(other.error_description_);
  }
  return *this;
}

TcpConnection TcpConnection::Failed(int code, std::string_view description) {
  return TcpConnection(kNoHandle, code, std::string(description));
}

TcpListener::~TcpListener() { Close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), port_(std::exchange(other.port_, 0)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

}  // namespace platform
