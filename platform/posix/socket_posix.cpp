/*
 * Makes outgoing IPv4 TCP connections and moves bytes over them, with poll deadlines bounding the
 * connect, send and receive waits. An address is first resolved to an IPv4 number, then
 * ConnectResolved connects in non-blocking mode and hands back a socket switched to blocking. Send
 * and Receive therefore poll first and pass MSG_DONTWAIT on each transfer. Failures after
 * connecting are kept in the connection's error_, and Close makes the handle unusable for later
 * calls.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "errno_map.h"
#include "platform/deadline.h"
#include "platform/socket.h"
#include "platform/socket_system.h"
#include "platform/wait_hook.h"
#include "stop_watch.h"

namespace platform {
namespace {

// The descriptor inside a portable object's handle.
int Fd(NativeHandle handle) { return static_cast<int>(handle); }

// Polls one descriptor for the events until the deadline. Returns the revents, 0 when the wait
// ran out, or -1 with errno set when poll itself failed or the program was asked to stop
// (ECANCELED): a dead proxy must not keep a stopping program waiting out the connect limit.
int PollUntil(int fd, short events, const Deadline& deadline) {
  BeforeWait();
  pollfd entry{fd, events, 0};
  const int rc = PollUnlessStopped(&entry, 1, deadline);
  // Zero and -1 pass straight through, so a caller can still read errno after a negative result.
  // Poll may also report POLLERR, POLLHUP or POLLNVAL, which nobody has to ask for.
  if (rc <= 0) return rc;
  return entry.revents;
}

// Clears O_NONBLOCK alone and keeps the other status flags. On false, errno is that of the fcntl
// that failed.
bool SetBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

namespace socket_system {

int Start() { return 0; }

int Resolve(const std::string& address, uint32_t* ipv4, int* native) {
  addrinfo hints{};
  // Asking for AF_INET alone is what makes the sockaddr_in cast below valid. The first address
  // found is used, already in network byte order.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // The resolver's own codes are no system errors.
    int code = (rc == EAI_SYSTEM && errno != 0) ? errno : rc;
    if (rc == EAI_SYSTEM) *native = code;
    return code != 0 ? code : EAI_FAIL;
  }
  *ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return 0;
}

}  // namespace socket_system

TcpConnection TcpConnection::ConnectResolved(uint32_t ipv4, uint16_t port, int wait_ms,
                                             const std::string& peer) {
  // Every failure leaves through Failed: the code the caller reads, the errno behind it, the step.
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = ipv4;
  target.sin_port = htons(port);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed(errno, ConnectFailure::kSystem, errno, "socket", peer);
  // From here the connection owns fd, so each failure path closes through it. Errno is saved
  // before that, since Close makes system calls that may change it.
  TcpConnection connection(fd, 0, ConnectFailure::kNone);
  connection.peer_ = peer;
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    int saved = errno;
    connection.Close();
    return Failed(saved, ConnectFailure::kSystem, saved, "keep-alive", peer);
  }

  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  // EINPROGRESS and EINTR both leave the attempt running in the kernel, so it is waited for below
  // rather than started again.
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
    int saved = errno;
    connection.Close();
    // A refusal is the attempt failing, however early the system noticed it.
    if (saved == ECONNREFUSED) {
      return Failed(kConnectFailedCode, ConnectFailure::kRefused, saved, "connect", peer);
    }
    return Failed(saved, ConnectFailure::kSystem, saved, "connect", peer);
  }
  if (rc != 0) {
    int ready = PollUntil(fd, POLLOUT, Deadline::In(std::max(0, wait_ms)));
    if (ready < 0) {
      int saved = errno;
      connection.Close();
      if (saved == ECANCELED) {
        return Failed(kConnectStoppedCode, ConnectFailure::kStopped, saved, "connect", peer);
      }
      return Failed(saved, ConnectFailure::kSystem, saved, "connect", peer);
    }
    if (ready == 0) {
      connection.Close();
      return Failed(kConnectTimeoutCode, ConnectFailure::kTimeout, 0, "connect", peer);
    }
    // Poll waking only means the attempt has ended; SO_ERROR tells how. A refused port, for
    // instance, gives pending = ECONNREFUSED, reported as kConnectFailedCode with that errno as
    // the native one.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
      const int native = pending != 0 ? pending : errno;
      connection.Close();
      return Failed(kConnectFailedCode, ConnectFailure::kRefused, native, "connect", peer);
    }
  }
  if (!SetBlocking(fd)) {
    int saved = errno;
    connection.Close();
    return Failed(saved, ConnectFailure::kSystem, saved, "connect", peer);
  }
  return connection;
}

void TcpConnection::Fail(const char* operation, int native) {
  error_ = SystemError{SystemErrorFromErrno(native), native, operation, peer_};
}

// Makes at most one successful send, so the count returned may be less than data.size() and the
// caller must send the rest.
int64_t TcpConnection::Send(std::string_view data, int wait_ms) {
  if (handle_ == kNoHandle) return kSocketFailed;
  const Deadline deadline = Deadline::In(std::max(0, wait_ms));
  for (;;) {
    int ready = PollUntil(Fd(handle_), POLLOUT, deadline);
    if (ready == 0) return kSocketNoData;
    if (ready < 0 || (ready & POLLNVAL) != 0) {
      Fail("send", ready < 0 ? errno : EBADF);
      return kSocketFailed;
    }
    // MSG_DONTWAIT keeps the one send from blocking when only part of the text fits.
    ssize_t n = ::send(Fd(handle_), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    // Readiness can vanish between poll and send; the loop then polls again against the same
    // deadline, so retries don't extend the wait.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail("send", errno);
      return kSocketFailed;
    }
  }
}

int64_t TcpConnection::Receive(char* buffer, size_t count, int wait_ms) {
  if (handle_ == kNoHandle) return kSocketFailed;
  // A recv of zero bytes would return 0, which looks like the peer's end of stream.
  if (count == 0) return kSocketNoData;
  const Deadline deadline = Deadline::In(std::max(0, wait_ms));
  for (;;) {
    int ready = PollUntil(Fd(handle_), POLLIN, deadline);
    if (ready == 0) return kSocketNoData;
    if (ready < 0 || (ready & POLLNVAL) != 0) {
      Fail("receive", ready < 0 ? errno : EBADF);
      return kSocketFailed;
    }
    ssize_t n = ::recv(Fd(handle_), buffer, count, MSG_DONTWAIT);
    // Zero here means the peer has finished sending. POLLHUP isn't treated as a failure above, so
    // bytes that arrived before a hang-up can still be read.
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail("receive", errno);
      return kSocketFailed;
    }
  }
}

// Zero also stands for a closed handle or a failed query, and error_ is left untouched.
int64_t TcpConnection::ReadableCount() const {
  if (handle_ == kNoHandle) return 0;
  int count = 0;
  if (::ioctl(Fd(handle_), FIONREAD, &count) != 0) return 0;
  return count;
}

void TcpConnection::Close() {
  // Makes a repeated Close harmless: the descriptor number may already belong to something else.
  if (handle_ == kNoHandle) return;
  ::shutdown(Fd(handle_), SHUT_RDWR);
  ::close(Fd(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
