#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace vellorin::base {

// A failure: the text shown to the user, and the operating-system error code
// when the failure came from the system (0 otherwise), so callers decide on
// the code rather than on the words.
class Error {
 public:
  Error() = default;
  Error(std::string text) : text_(std::move(text)) {}  // NOLINT: a text is an error
  Error(const char* text) : text_(text) {}             // NOLINT

  // "No such file or directory (os error 2)": the system message and its code.
  static Error from_os(int code);
  static Error from_os(const std::error_code& code);

  const std::string& text() const { return text_; }
  int os_code() const { return os_code_; }

  // The same failure with `prefix` before its text, e.g. the step that failed.
  Error prefixed(std::string_view prefix) const;

  operator const std::string&() const { return text_; }  // NOLINT: reads as its text

  friend bool operator==(const Error& error, std::string_view text) { return error.text_ == text; }
  friend std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.text_;
  }

 private:
  std::string text_;
  int os_code_ = 0;
};

// The platform's rendering of an operating-system error: its system message,
// then " (os error N)". Other categories give their own message.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& code);

}  // namespace vellorin::base

template <>
struct fmt::formatter<vellorin::base::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vellorin::base::Error& error, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(error.text(), context);
  }
};
