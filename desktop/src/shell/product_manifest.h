#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellorin::shell {

// The product manifest (product.json) as compiled into the program.
std::string_view product_manifest_text();

// The manifest's `identifier`, the application identifier that names the
// per-user application-data folder.
std::string product_identifier();

// The argument template of a run phase ("preview" or "export"), parsed anew
// from the compiled-in manifest on every call.
Result<std::vector<std::string>> args_for_phase(std::string_view phase);

// The same for a given manifest text.
Result<std::vector<std::string>> args_for_phase(std::string_view manifest_text,
                                                std::string_view phase);

}  // namespace vellorin::shell
