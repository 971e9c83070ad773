/*
 * Turns the outcome of a connect into fixed text for the user; kStopped and kSystem break out of
 * the switch and share the final "Unknown error" with any unlisted value.
 */
#include "seriallink/connect_failure.h"

namespace seriallink {

std::string_view ConnectFailureText(platform::ConnectFailure failure) {
  switch (failure) {
    case platform::ConnectFailure::kNone:
      return "";
    case platform::ConnectFailure::kResolve:
      return "Generic error in GetHostByName()";
    case platform::ConnectFailure::kRefused:
      return "Connection failed";
    case platform::ConnectFailure::kTimeout:
      return "Timeout";
    case platform::ConnectFailure::kStopped:
    case platform::ConnectFailure::kSystem:
      break;
  }
  return "Unknown error";
}

}  // namespace seriallink
