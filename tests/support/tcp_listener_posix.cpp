/*
 * Sets up and serves the tests' loopback socket with POSIX calls. Listen has to succeed before
 * Accept can yield anything; a failed step gives back a closed listener or an unopened connection
 * instead of throwing. The accepted descriptor goes on to TcpConnection, while the listening one
 * stays with this object until Close.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/wait_hook.h"
#include "tests/support/tcp_listener.h"

namespace platform {

TcpListener TcpListener::Listen(int backlog) {
  TcpListener listener;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return listener;
  listener.handle_ = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    listener.Close();
    return listener;
  }
  // Port 0 left the choice to the system; getsockname has written it into address, in network byte
  // order.
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

TcpConnection TcpListener::Accept(int wait_ms) {
  if (handle_ == kNoHandle) return TcpConnection();
  // Like every wait of the program, shows first what has been drawn.
  BeforeWait();
  pollfd entry{static_cast<int>(handle_), POLLIN, 0};
  // A negative timeout would make poll wait without limit, so -1 becomes 0.
  if (::poll(&entry, 1, std::max(0, wait_ms)) <= 0) return TcpConnection();
  const int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return TcpConnection();
  return TcpConnection::FromAccepted(fd);
}

void TcpListener::Close() {
  if (handle_ == kNoHandle) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
  port_ = 0;
}

}  // namespace platform
