#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vellorin::base {

// Bytes looked at, never owned: the one span type of every layer.
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace vellorin::base
