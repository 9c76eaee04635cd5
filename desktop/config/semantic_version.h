#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/app_context.h"

namespace vellorin::config {

// A semantic version, "major.minor.patch[-pre.release][+build.metadata]":
// numbers without leading zeros, identifiers of [0-9A-Za-z-], none empty.
Result<platform::SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace vellorin::config
