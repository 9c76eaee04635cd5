#pragma once

// The layout that the asset packer generates, and the lookups over it. The
// application's table is one instance; tests pack their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_context.h"

namespace vellorin::config {

// The script hashes that apply to one page alone.
struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct PackedAssets {
  std::span<const platform::AssetEntry> entries;  // ascending path order
  std::span<const std::int32_t> slots;            // entry index per hash slot, -1 when empty
  std::uint64_t seed = 0;
  std::span<const std::string_view> global_script_hashes;  // .js assets, path order
  std::span<const PageScriptHashes> pages;                 // one per HTML asset
};

// The entry stored under exactly `path`, found with one probe; null if none.
const platform::AssetEntry* find_asset(const PackedAssets& table, std::string_view path);

// The plain bytes of a stored Brotli stream; nothing if the stream is damaged
// or has bytes after its end.
std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stored);

// Lookup and decompression together; every call decompresses again.
std::optional<std::vector<std::uint8_t>> lookup_asset(const PackedAssets& table,
                                                      std::string_view path);

// The global hashes followed by the page's own list (none for other paths).
std::vector<std::string> script_hashes_for(const PackedAssets& table, std::string_view page_path);

// The table packed from desktop/dist when the program was built.
extern const PackedAssets kEmbeddedAssets;

}  // namespace vellorin::config
