#pragma once

#include <tl/expected.hpp>
#include <utility>

#include "base/error.h"

namespace vellorin {

// Every step that can fail returns its value or an Error, whose text is shown
// to the user as it is.
template <class T>
using Result = tl::expected<T, base::Error>;

using tl::make_unexpected;

inline tl::unexpected<base::Error> fail(base::Error error) {
  return tl::unexpected<base::Error>(std::move(error));
}

namespace base {

// The failure of `result`, ready to be returned from a function of any Result type.
template <class T>
tl::unexpected<Error> propagate(tl::expected<T, Error>& result) {
  return tl::unexpected<Error>(std::move(result).error());
}

}  // namespace base
}  // namespace vellorin

#define VELLORIN_TRY_CONCAT_(a, b) a##b
#define VELLORIN_TRY_CONCAT(a, b) VELLORIN_TRY_CONCAT_(a, b)
#define VELLORIN_TRY_NAME VELLORIN_TRY_CONCAT(vellorin_try_, __LINE__)

// `TRY(auto name, step());` declares `name` with the value of the step, or
// returns its failure from the enclosing function. A declaration rather than
// an expression keeps it in standard C++ (no statement expressions), so one
// TRY per line.
#define TRY(declaration, ...)                                                    \
  auto VELLORIN_TRY_NAME = (__VA_ARGS__);                                        \
  if (!VELLORIN_TRY_NAME) return ::vellorin::base::propagate(VELLORIN_TRY_NAME); \
  declaration = std::move(*VELLORIN_TRY_NAME)

// `TRY_VOID(step());` returns the failure of a step that yields no value.
#define TRY_VOID(...)                                                                  \
  do {                                                                                 \
    auto vellorin_try_result = (__VA_ARGS__);                                          \
    if (!vellorin_try_result) return ::vellorin::base::propagate(vellorin_try_result); \
  } while (false)
