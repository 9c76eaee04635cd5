#pragma once

#include <string>

namespace vellorin::testing {

// What a run says when memory ran out, on the command line and in the
// window's answer alike.
inline const std::string kOutOfMemory =
    "Sorry — I ran out of memory before I could finish, and don't worry, I haven't\n"
    "touched your original. Your .one file is exactly as it was.\n\n"
    "This can happen with a very large section on a computer that is short of\n"
    "free memory; closing other programs and trying again may help.\n";
// The same, with the detail that ends it.
inline const std::string kOutOfMemoryWithDetail =
    kOutOfMemory + "\n(Technical detail: out of memory)\n";

}  // namespace vellorin::testing
