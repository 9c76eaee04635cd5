#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/app_context.h"

namespace vellorin::config {

// "scheme://host[:port][/path]": the scheme and host in lower case, the
// scheme's usual port when none is given, "/" for an empty path. No user
// information, query or fragment: a development server's address has none.
Result<platform::DevServerUrl> parse_dev_server_url(std::string_view text);

}  // namespace vellorin::config
