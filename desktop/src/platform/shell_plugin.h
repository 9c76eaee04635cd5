#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/plugin_registry.h"

namespace vellorin::platform {

// The one side-program name a scope may allow, and where it would live.
struct SideProgram {
  std::string name;  // as the scope and the page name it, "binaries/vellor-cli"
  std::filesystem::path path;
};

// Whether the scopes allow starting `program` (a side program when `sidecar`)
// with `args`. Only allow entries of the form {"name", "sidecar", "args"}
// count; "args" true allows any list.
bool shell_scope_allows(const std::vector<CommandScope>& scopes, const std::string& program,
                        bool sidecar, const std::vector<std::string>& args);

// The folder of the running executable.
Result<std::filesystem::path> executable_folder();

// Runs `program` with `args`, without a shell, and collects its output:
// {code, signal, stdout, stderr}.
Result<nlohmann::ordered_json> run_program(const std::filesystem::path& program,
                                           const std::vector<std::string>& args);

// "shell": execute, honouring the scope of the grant. Side programs are
// looked up beside the executable (`side_folder`), never on PATH.
Plugin make_shell_plugin(std::filesystem::path side_folder);

}  // namespace vellorin::platform
