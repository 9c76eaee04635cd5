/*
 * Turns operating-system error codes into text: the system message, then the code.
 */
#include "lib/io_error.h"

#include <cstring>

#include <fmt/format.h>

namespace vellorin::engine {

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

}  // namespace vellorin::engine
