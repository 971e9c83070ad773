// TCP client sockets on Windows Sockets. Winsock is started once per process before the first
// socket is made (the program's tunnel and the tests' listener alike) and left to the end of the
// process.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>
#include <utility>

#include "console_events_win32.h"
#include "platform/deadline.h"
#include "platform/socket.h"
#include "platform/socket_system.h"
#include "platform/wait_hook.h"
#include "win32_util.h"

namespace platform {
namespace {

bool EnsureWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET ToSocket(NativeHandle handle) { return static_cast<SOCKET>(handle); }

enum class Ready { kFailed, kTimeout, kYes, kStopped };

// select cannot watch the console's stop event, so a wait is cut into slices this long with a look
// at the stop request between them: a dead proxy must not keep a stopping program waiting.
constexpr int64_t kStopLookMs = 10;

// Waits until the socket is readable or writable (a failed connect shows in the exception set),
// the deadline passes or the program is asked to stop.
Ready WaitUntil(SOCKET socket, bool for_write, const Deadline& deadline) {
  BeforeWait();
  for (;;) {
    if (win32::StopSignal() != 0) return Ready::kStopped;
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(socket, &wanted);
    FD_SET(socket, &failed);
    const int64_t left = deadline.RemainingMs();
    const int64_t slice = left < 0 || left > kStopLookMs ? kStopLookMs : left;
    timeval timeout = {0, static_cast<long>(slice * 1000)};
    const int rc =
        select(0, for_write ? nullptr : &wanted, for_write ? &wanted : nullptr, &failed, &timeout);
    if (rc == SOCKET_ERROR) return Ready::kFailed;
    if (rc > 0) return Ready::kYes;
    if (deadline.Passed() || left == 0) return Ready::kTimeout;
  }
}

bool SetBlocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

SOCKET NewSocket() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

}  // namespace

namespace socket_system {

int Start() { return EnsureWinsock() ? 0 : WSASYSNOTREADY; }

// An empty name is a missing setting, not this machine (which Windows would make of it).
int Resolve(const std::string& address, uint32_t* ipv4, int* native) {
  int rc = WSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (!address.empty()) rc = getaddrinfo(address.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    *native = rc;
    return rc;
  }
  *ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 0;
}

}  // namespace socket_system

TcpConnection TcpConnection::ConnectResolved(uint32_t ipv4, uint16_t port, int wait_ms,
                                             const std::string& peer) {
  // Every failure leaves through Failed: the code the caller reads, the WSA code behind it, the
  // step.
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = ipv4;
  target.sin_port = htons(port);

  const SOCKET s = NewSocket();
  if (s == INVALID_SOCKET) {
    const int saved = WSAGetLastError();
    return Failed(saved, ConnectFailure::kSystem, saved, "socket", peer);
  }
  TcpConnection connection(static_cast<NativeHandle>(s), 0, ConnectFailure::kNone);
  connection.peer_ = peer;
  BOOL on = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
      !SetBlocking(s, false)) {
    const int saved = WSAGetLastError();
    connection.Close();
    return Failed(saved, ConnectFailure::kSystem, saved, "keep-alive", peer);
  }
  if (connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    const int saved = WSAGetLastError();
    if (saved == WSAECONNREFUSED) {
      connection.Close();
      return Failed(kConnectFailedCode, ConnectFailure::kRefused, saved, "connect", peer);
    }
    if (saved != WSAEWOULDBLOCK && saved != WSAEINPROGRESS) {
      connection.Close();
      return Failed(saved, ConnectFailure::kSystem, saved, "connect", peer);
    }
    const Ready ready = WaitUntil(s, true, Deadline::In(std::max(0, wait_ms)));
    if (ready == Ready::kStopped) {
      connection.Close();
      return Failed(kConnectStoppedCode, ConnectFailure::kStopped, 0, "connect", peer);
    }
    if (ready == Ready::kFailed) {
      const int code = WSAGetLastError();
      connection.Close();
      return Failed(code, ConnectFailure::kSystem, code, "connect", peer);
    }
    if (ready == Ready::kTimeout) {
      connection.Close();
      return Failed(kConnectTimeoutCode, ConnectFailure::kTimeout, 0, "connect", peer);
    }
    int pending = 0;
    int length = sizeof pending;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0 ||
        pending != 0) {
      connection.Close();
      return Failed(kConnectFailedCode, ConnectFailure::kRefused, pending, "connect", peer);
    }
  }
  if (!SetBlocking(s, true)) {
    const int saved = WSAGetLastError();
    connection.Close();
    return Failed(saved, ConnectFailure::kSystem, saved, "connect", peer);
  }
  return connection;
}

void TcpConnection::Fail(const char* operation, int native) {
  error_ = SystemError{win32::SystemErrorFromWindows(static_cast<DWORD>(native)), native, operation,
                       peer_};
}

int64_t TcpConnection::Send(std::string_view data, int wait_ms) {
  if (handle_ == kNoHandle) return kSocketFailed;
  const SOCKET s = ToSocket(handle_);
  const Ready ready = WaitUntil(s, true, Deadline::In(std::max(0, wait_ms)));
  if (ready == Ready::kFailed || ready == Ready::kStopped) return kSocketFailed;
  if (ready == Ready::kTimeout) return kSocketNoData;
  const int n = send(s, data.data(), static_cast<int>(data.size()), 0);
  if (n != SOCKET_ERROR) return n;
  Fail("send", WSAGetLastError());
  return kSocketFailed;
}

int64_t TcpConnection::Receive(char* buffer, size_t count, int wait_ms) {
  if (handle_ == kNoHandle) return kSocketFailed;
  if (count == 0) return kSocketNoData;
  const SOCKET s = ToSocket(handle_);
  const Ready ready = WaitUntil(s, false, Deadline::In(std::max(0, wait_ms)));
  if (ready == Ready::kFailed || ready == Ready::kStopped) return kSocketFailed;
  if (ready == Ready::kTimeout) return kSocketNoData;
  const int n = recv(s, buffer, static_cast<int>(count), 0);
  if (n != SOCKET_ERROR) return n;
  Fail("receive", WSAGetLastError());
  return kSocketFailed;
}

int64_t TcpConnection::ReadableCount() const {
  if (handle_ == kNoHandle) return 0;
  u_long count = 0;
  if (ioctlsocket(ToSocket(handle_), FIONREAD, &count) != 0) return 0;
  return static_cast<int64_t>(count);
}

void TcpConnection::Close() {
  if (handle_ == kNoHandle) return;
  const SOCKET s = ToSocket(std::exchange(handle_, kNoHandle));
  shutdown(s, SD_BOTH);
  closesocket(s);
}

}  // namespace platform
