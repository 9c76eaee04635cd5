/*
 * Serves the assets packed at build time. find_asset turns a path into one candidate entry through
 * the seeded hash and the slot table, lookup_asset adds Brotli decompression to that probe, and
 * script_hashes_for joins the table's global script hashes with those listed for one page.
 * embedded_asset_table exposes kEmbeddedAssets to the platform only through a constant table of
 * four functions, so the platform never touches the packed layout directly.
 */
#include <brotli/decode.h>

#include <memory>

#include "config/app_config.h"
#include "config/asset_path_hash.h"
#include "config/packed_assets.h"

namespace vellorin::config {

// The hash of path under the table's seed, modulo the slot count, picks one slot holding an entry
// index or -1. The packer only keeps known paths on their own slots, so any other path can land on
// a used one; the closing path comparison turns that into a miss. The empty check comes first
// because the modulo would divide by zero.
const platform::AssetEntry* find_asset(const PackedAssets& table, std::string_view path) {
  if (table.slots.empty()) return nullptr;
  const std::int32_t index = table.slots[asset_path_hash(table.seed, path) % table.slots.size()];
  if (index < 0 || static_cast<std::size_t>(index) >= table.entries.size()) return nullptr;
  const platform::AssetEntry& entry = table.entries[static_cast<std::size_t>(index)];
  return entry.path == path ? &entry : nullptr;
}

// All of stored is handed over at once and output comes out 16 KiB at a time, so NEEDS_MORE_OUTPUT
// only means the chunk filled, and NEEDS_MORE_INPUT means the stream was cut short. The unique_ptr
// frees the decoder on every return.
std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  std::uint8_t chunk[16384];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the switch so that the last partial chunk, written by the call that reports
    // success, is kept.
    out.insert(out.end(), chunk, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the stream's end
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream stops early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> lookup_asset(const PackedAssets& table,
                                                      std::string_view path) {
  const platform::AssetEntry* entry = find_asset(table, path);
  if (entry == nullptr) return std::nullopt;
  return decompress_asset(entry->stored);
}

// Globals come first. Every page record whose path matches adds its list; a path with no record
// yields the globals alone.
std::vector<std::string> script_hashes_for(const PackedAssets& table, std::string_view page_path) {
  std::vector<std::string> hashes(table.global_script_hashes.begin(),
                                  table.global_script_hashes.end());
  for (const PageScriptHashes& page : table.pages) {
    if (page.path == page_path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

namespace {

void no_hook() {}

std::optional<std::vector<std::uint8_t>> embedded_lookup(std::string_view path) {
  return lookup_asset(kEmbeddedAssets, path);
}

std::span<const platform::AssetEntry> embedded_entries() { return kEmbeddedAssets.entries; }

std::vector<std::string> embedded_script_hashes(std::string_view page_path) {
  return script_hashes_for(kEmbeddedAssets, page_path);
}

// Positional, so the four functions must stay in the order of AssetTableOps' members. Being a
// namespace-scope constant, it outlives every AssetTable that points at it.
constexpr platform::AssetTableOps kEmbeddedOps{&no_hook, &embedded_lookup, &embedded_entries,
                                               &embedded_script_hashes};

}  // namespace

platform::AssetTable embedded_asset_table() { return platform::AssetTable{&kEmbeddedOps}; }

}  // namespace vellorin::config
