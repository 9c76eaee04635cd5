#pragma once

#include "base/result.h"
#include "onestore/byte_reader.h"
#include "onestore/parsed_section.h"

namespace vellorin::onestore {

// Bounds of one revision-store walk.
inline constexpr std::uint64_t kNodeBudget = 5'000'000;
inline constexpr std::uint64_t kFragmentsPerList = 100'000;
inline constexpr unsigned kMaxListDepth = 64;

// Reads a desktop revision store (.one or .onetoc2) held whole in `bytes`.
// Only the header checks fail; past the header a malformed piece ends quietly.
Result<ParsedSection> open_revision_store(ByteView bytes);

}  // namespace vellorin::onestore
