#pragma once

#include <cstdint>

#include "engine/run_options.h"
#include "engine/run_writer.h"

namespace vellorin::engine {

// One complete recovery run: reads a private copy of `options.file`, prints
// the summary on `out`, writes the outputs the options ask for and returns
// the exit code (0 done, 1 export wrote nothing, 2 input not found, 3 input
// unreadable, 4 HTML export failed).
std::int32_t run_recovery(RunOptions options, RunWriter& out, RunWriter& err);

// The run with the process's standard output and standard error.
std::int32_t run_recovery_cli(RunOptions options);

// The run with two in-memory buffers, decoded as UTF-8 afterwards.
CapturedRun run_recovery_captured(RunOptions options);

}  // namespace vellorin::engine
