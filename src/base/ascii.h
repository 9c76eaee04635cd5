#pragma once

#include <string_view>

namespace vellorin::base {

// Equal when the texts differ only in the case of ASCII letters; other bytes
// (UTF-8 included) must match exactly. For protocol names and file
// extensions, which are ASCII by definition.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace vellorin::base
