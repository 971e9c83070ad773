// The dialog in which the default error handler shows an error: a framed box in the middle of the
// screen with the message and the choices Quit, Retry and Default (those the error allows),
// chosen with Left/Right/Tab and Enter or by their first letters. The screen under the box, the
// colours and the cursor are put back afterwards. Quit does not return (QuitAfterError).
#pragma once

#include <string>
#include <vector>

#include "tables/error_handler.h"

namespace tables {

ErrorAnswer AskAboutError(const ErrorRecord& record);

// The message cut into lines of at most `width` characters, at blanks where possible.
std::vector<std::string> WrapMessage(const std::string& message, size_t width);

}  // namespace tables
