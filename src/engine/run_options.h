#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellorin::engine {

// The settings of one run. Paths are taken as given: nothing is normalised
// or checked when the options are parsed.
struct RunOptions {
  std::filesystem::path file = "Section.one";
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> export_dir;
  std::optional<std::filesystem::path> text;
  bool preview_only = false;
};

// Never fails and prints nothing; unknown words become the input path.
RunOptions parse_cli_options(const std::vector<std::string>& arguments);

}  // namespace vellorin::engine
