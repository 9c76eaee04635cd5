#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/run_options.h"
#include "engine/run_writer.h"
#include "platform/app_handle.h"
#include "shell/command_args.h"
#include "shell/integrity_check.h"

namespace vellorin::shell {

// The answer of `run_vellor`.
struct RunResponse {
  std::int32_t exit_code = 0;
  std::string report_json;
  std::string stderr_text;
  std::string stdout_text;
  std::string export_dir;
  IntegrityRecord integrity;
};

// Keys in order: exitCode, reportJson, stderr, stdout, exportDir, integrity.
nlohmann::ordered_json run_response_to_json(RunResponse response);

// The name of the first entry that the OS lists in `folder` whose name does
// not begin with "."; none when the folder cannot be listed or holds no such
// entry.
std::optional<std::string> first_visible_entry(const base::PagePath& folder);

// Fills "{input}", "{report}" and "{exportDir}" in each template element. Only
// the template's own text is searched: a value put in is never searched again,
// so a path that happens to contain a placeholder reaches the engine as given.
std::vector<std::string> expand_args_template(const std::vector<std::string>& args_template,
                                              std::string_view input, std::string_view report,
                                              std::string_view export_dir);

// One in-process engine run; the real one is engine::run_recovery_captured.
using EngineRun = std::function<engine::CapturedRun(engine::RunOptions)>;

// The `run_vellor` command: one engine run, answered as a `RunResponse` object.
Result<nlohmann::ordered_json> run_vellor(const RunVellorArgs& args,
                                          const platform::AppHandle& app);

// The same with the engine run given, so that its failures can be staged.
Result<nlohmann::ordered_json> run_vellor_with_engine(const RunVellorArgs& args,
                                                      const platform::AppHandle& app,
                                                      const EngineRun& engine_run);

}  // namespace vellorin::shell
