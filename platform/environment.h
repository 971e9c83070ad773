// The process environment: the only variable the suite reads is COMPUTERNAME.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> GetEnvironment(std::string_view name);

}  // namespace platform
