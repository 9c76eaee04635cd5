#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"
#include "onestore/byte_reader.h"
#include "onestore/parsed_section.h"

namespace vellorin::onestore {

// Bounds of one revision-store walk.
inline constexpr std::uint64_t kNodeBudget = 5'000'000;
inline constexpr std::uint64_t kFragmentsPerList = 100'000;
inline constexpr unsigned kMaxListDepth = 64;

// Bytes [begin, end) of the input.
struct ReadStretch {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Called now and then while a large input is read, with a few stretches of
// the input, in file order and apart, that together hold every byte read
// since the last call: those need not stay in memory, since they can be read
// again (a mapped input lets their pages go and keeps the rest).
using ForgetRead = std::function<void(std::span<const ReadStretch>)>;
inline constexpr std::uint64_t kForgetReadEvery = 32u << 20;  // bytes read in between

// Reads a desktop revision store (.one or .onetoc2) held whole in `bytes`.
// Only the header checks fail; past the header a malformed piece ends quietly.
Result<ParsedSection> open_revision_store(ByteView bytes, const ForgetRead& forget_read = {});

}  // namespace vellorin::onestore
