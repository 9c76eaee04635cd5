#pragma once

// The hash behind the asset table's perfect hash. The packer picks a seed for
// which it sends every path to its own slot; lookups run the same function.

#include <cstdint>
#include <string_view>

namespace vellorin::config {

constexpr std::uint64_t asset_path_hash(std::uint64_t seed, std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;  // FNV-1a
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // FNV's low bits are weak; the slot is taken from them, so mix them first.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

}  // namespace vellorin::config
