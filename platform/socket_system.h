// What each back end gives the portable half of the sockets (socket.cpp): only system calls.
#pragma once

#include <cstdint>
#include <string>

namespace platform::socket_system {

// Makes the system's sockets usable in this process: 0, or the system's code when it cannot.
int Start();

// Resolves a host name or dotted address to an IPv4 address in network byte order. 0, or a nonzero
// code, which is also the system's own number when *native is set to it.
int Resolve(const std::string& address, uint32_t* ipv4, int* native);

}  // namespace platform::socket_system
