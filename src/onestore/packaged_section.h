#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "onestore/byte_reader.h"
#include "onestore/parsed_section.h"
#include "onestore/revision_store.h"

namespace vellorin::onestore {

inline constexpr int kMaxOpenCompounds = 256;
inline constexpr std::size_t kMaxAttachments = 100'000;
inline constexpr std::size_t kMaxCatalogueEntries = 100'000;

// The engine's reading entry: a packaged (OneDrive-format) section goes to
// the package reader, everything else to the revision-store reader.
Result<ParsedSection> open_onenote_file(ByteView bytes);
// With `keep_alive`, which must keep `bytes` valid, a package's attachments
// view the input rather than copy it; `forget_read` is what the
// revision-store reader calls now and then (see there).
Result<ParsedSection> open_onenote_file(ByteView bytes, std::shared_ptr<const void> keep_alive,
                                        const ForgetRead& forget_read = {});

Result<ParsedSection> open_onenote_package(ByteView bytes);
Result<ParsedSection> open_onenote_package(ByteView bytes, std::shared_ptr<const void> keep_alive);

struct CompactU64 {
  std::uint64_t value = 0;
  std::size_t next = 0;  // position just past the integer
};

// A compact unsigned 64-bit integer at `position`, or nothing when it is
// unreadable.
std::optional<CompactU64> read_compact_u64(ByteView buffer, std::size_t position);

}  // namespace vellorin::onestore
