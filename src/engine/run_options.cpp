#include "engine/run_options.h"

#include <cstddef>

namespace vellorin::engine {

RunOptions parse_cli_options(const std::vector<std::string>& arguments) {
  RunOptions options;
  const std::size_t count = arguments.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& arg = arguments[i];
    // Options that take a value consume the next element whatever it looks
    // like; as the last element they are dropped.
    const bool takes_value = arg == "-f" || arg == "--file" || arg == "-l" || arg == "--library" ||
                             arg == "-r" || arg == "--report" || arg == "-e" ||
                             arg == "--export-dir" || arg == "-t" || arg == "--text";
    if (takes_value) {
      if (i + 1 >= count) break;
      const std::filesystem::path value(arguments[++i]);
      if (arg == "-r" || arg == "--report") {
        options.report = value;
      } else if (arg == "-e" || arg == "--export-dir") {
        options.export_dir = value;
      } else if (arg == "-t" || arg == "--text") {
        options.text = value;
      } else {
        options.file = value;
      }
    } else if (arg == "--preview-only") {
      options.preview_only = true;
    } else if (arg == "--vellor-run") {
      // The mode switch itself; nothing to set.
    } else {
      options.file = std::filesystem::path(arg);
    }
  }
  return options;
}

}  // namespace vellorin::engine
