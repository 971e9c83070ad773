// The parts of the tests' listener that need no system call: moves.
#include "tests/support/tcp_listener.h"

#include <utility>

namespace platform {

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
