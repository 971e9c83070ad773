/*
 * Makes the tests' loopback listener out of Winsock calls. Listen starts Winsock first, since
 * socket fails without it, and hands back a closed listener when a step fails. Accept then waits
 * in select and passes the accepted socket on as a TcpConnection, and Close returns the object to
 * its unopened state.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <utility>

#include "platform/wait_hook.h"
#include "tests/support/tcp_listener.h"

namespace platform {
namespace {

// Winsock for the listener alone; the program's own start count is left to the program.
bool StartWinsock() {
  // The initializer runs once even when threads race to it, and its result is kept: after a failed
  // start later calls return false without another try.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET ToSocket(NativeHandle handle) { return static_cast<SOCKET>(handle); }

}  // namespace

TcpListener TcpListener::Listen(int backlog) {
  TcpListener listener;
  if (!StartWinsock()) return listener;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return listener;
  listener.handle_ = static_cast<NativeHandle>(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    listener.Close();
    return listener;
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

TcpConnection TcpListener::Accept(int wait_ms) {
  if (handle_ == kNoHandle) return TcpConnection();
  // Like every wait of the program, shows first what has been drawn.
  BeforeWait();
  const SOCKET s = ToSocket(handle_);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  const int ms = std::max(0, wait_ms);
  // Split into seconds and microseconds: 1500 ms becomes {1, 500000}.
  timeval timeout = {ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores select's first argument, so 0 will do.
  if (select(0, &ready, nullptr, nullptr, &timeout) <= 0) return TcpConnection();
  const SOCKET accepted = accept(s, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return TcpConnection();
  return TcpConnection::FromAccepted(static_cast<NativeHandle>(accepted));
}

void TcpListener::Close() {
  if (handle_ == kNoHandle) return;
  closesocket(ToSocket(std::exchange(handle_, kNoHandle)));
  port_ = 0;
}

}  // namespace platform
