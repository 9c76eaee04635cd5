#pragma once

#include <string>
#include <system_error>

namespace vellorin::engine {

// The platform's rendering of an operating-system error: its system message,
// then " (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& code);

}  // namespace vellorin::engine
