#pragma once

#include <nlohmann/json.hpp>

#include "main/command_args.h"
#include "onestore/result.h"
#include "platform/app_handle.h"

namespace vellorin::shell {

// The `run_vellor` command: one engine run, answered as a `RunResponse` object.
Result<nlohmann::ordered_json> run_vellor(const RunVellorArgs& args,
                                          const platform::AppHandle& app);

}  // namespace vellorin::shell
