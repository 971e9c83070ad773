// What the tunnel tells the user when its connect to the proxy failed.
#pragma once

#include <string_view>

#include "platform/socket.h"

namespace seriallink {

// The description shown after "Can't connect with <address>: "; empty when nothing failed.
std::string_view ConnectFailureText(platform::ConnectFailure failure);

}  // namespace seriallink
