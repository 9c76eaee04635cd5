/*
 * Checks Result and the TRY and TRY_VOID macros by chaining two steps that can fail. A success
 * passes its value on, and a failure returns from the first step that fails with its message and
 * OS code intact. It also checks how Error renders system messages.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vellorin::base {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

Result<void> must_be_even(int n) {
  // prefixed() puts its text before the rendered system message, as the expected text for '3'
  // shows.
  if (n % 2 != 0) return fail(Error::from_os(EINVAL).prefixed("odd: "));
  return {};
}

// Two steps with TRY: the first failure is returned as it is, code included.
Result<int> doubled_even_digit(char c) {
  TRY(const int digit, parse_digit(c));
  TRY_VOID(must_be_even(digit));
  return 2 * digit;
}

TEST(Try, PassesValuesOnAndReturnsTheFirstFailure) {
  EXPECT_EQ(doubled_even_digit('4'), 8);
  const auto not_digit = doubled_even_digit('x');
  ASSERT_FALSE(not_digit);
  EXPECT_EQ(not_digit.error(), "not a digit: x");
  // A failure built from plain text carries no OS code, so os_code() gives 0.
  EXPECT_EQ(not_digit.error().os_code(), 0);
  const auto odd = doubled_even_digit('3');
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "odd: Invalid argument (os error 22)");
  EXPECT_EQ(odd.error().os_code(), EINVAL);
}

TEST(Error, RendersTheSystemMessageWithItsCode) {
  EXPECT_EQ(Error::from_os(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::from_os(std::make_error_code(std::errc::permission_denied)).os_code(), EACCES);
  EXPECT_EQ(fmt::format("[{}]", Error("plain")), "[plain]");
}

}  // namespace
}  // namespace vellorin::base
