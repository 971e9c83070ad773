/*
 * Reads environment variables and the working directory, handing back copies; an unset variable
 * differs from an empty one.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"

namespace platform {

std::optional<std::string> GetEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string CurrentFolder() {
  std::string folder(256, '\0');
  // ERANGE means the path and its terminator don't fit: 256 bytes become 512, then 1024.
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

}  // namespace platform
