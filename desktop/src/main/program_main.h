#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellorin::shell {

// The process entry's one call: picks the command-line face when
// "--vellor-run" is among the arguments (without the program name).
int program_main(const std::vector<std::string>& arguments);

// The command-line face: the usage line for "-h"/"--help", else one run.
std::int32_t run_cli_mode(const std::vector<std::string>& arguments);

}  // namespace vellorin::shell
