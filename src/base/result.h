#pragma once

#include <string>

#include <tl/expected.hpp>

namespace vellorin {

// Every step that can fail returns its value or a plain message. Messages are
// shown to the user as they are, so they are complete sentences or details.
template <class T>
using Result = tl::expected<T, std::string>;

using tl::make_unexpected;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace vellorin
