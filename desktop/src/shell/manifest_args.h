#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellorin::shell {

// The engine's argument templates of the two run phases.
struct ArgsTemplates {
  std::vector<std::string> preview;
  std::vector<std::string> export_;  // `export` is a C++ keyword
};

// The shell's partial view of the product manifest: every other key is
// passed over.
struct ManifestArgs {
  ArgsTemplates args_templates;
};

// Reads the view from a JSON text. Errors are the reader's messages followed by
// " at line {line} column {column}" (lines from 1; the column counts bytes of
// the line up to and including the one where the error was found).
Result<ManifestArgs> parse_manifest_args(std::string_view json_text);

}  // namespace vellorin::shell
