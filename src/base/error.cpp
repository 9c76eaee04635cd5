/*
 * Builds Error values from operating-system codes. System and generic codes render as the system
 * message plus the number and keep that number; other categories give only their message and keep
 * code 0.
 */
#include "base/error.h"

namespace vellorin::base {

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

Error Error::from_os(int code) {
  Error error(os_error_text(code));
  error.os_code_ = code;
  return error;
}

Error Error::from_os(const std::error_code& code) {
  Error error(os_error_text(code));
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    error.os_code_ = code.value();
  }
  return error;
}

// The OS code is carried over, so callers that decide on the code still see it after a prefix is
// added.
Error Error::prefixed(std::string_view prefix) const {
  Error error(std::string(prefix) + text_);
  error.os_code_ = os_code_;
  return error;
}

}  // namespace vellorin::base
