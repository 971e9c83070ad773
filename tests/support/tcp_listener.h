// A listening socket on the loopback address, standing in for a serial-to-network proxy in the
// tests. The program itself never listens. Accept hands over the accepted socket as the product's
// own TcpConnection, so a test talks to the tunnel the way the proxy would.
#pragma once

#include "platform/native_handle.h"
#include "platform/socket.h"

namespace platform {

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
