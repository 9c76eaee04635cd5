#pragma once

#include <functional>

#include "base/result.h"
#include "onestore/byte_reader.h"
#include "onestore/parsed_section.h"

namespace vellorin::onestore {

// Bounds of one revision-store walk.
inline constexpr std::uint64_t kNodeBudget = 5'000'000;
inline constexpr std::uint64_t kFragmentsPerList = 100'000;
inline constexpr unsigned kMaxListDepth = 64;

// Called now and then while a large input is read: what was read so far
// need not stay in memory, since it can be read again (a mapped input lets
// its pages go).
using ForgetRead = std::function<void()>;
inline constexpr std::uint64_t kForgetReadEvery = 32u << 20;  // bytes read in between

// Reads a desktop revision store (.one or .onetoc2) held whole in `bytes`.
// Only the header checks fail; past the header a malformed piece ends quietly.
Result<ParsedSection> open_revision_store(ByteView bytes, const ForgetRead& forget_read = {});

}  // namespace vellorin::onestore
