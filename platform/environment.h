// The process environment: the only variable the suite reads is COMPUTERNAME; and the current
// folder, named in a transcript's header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> GetEnvironment(std::string_view name);

// The process's current folder as the system names it; empty when the system cannot tell.
std::string CurrentFolder();

}  // namespace platform
