#pragma once

#include <string>

#include "base/bytes.h"

namespace vellorin::base {

// Two lowercase hexadecimal digits per byte.
std::string to_hex(ByteView bytes);

}  // namespace vellorin::base
