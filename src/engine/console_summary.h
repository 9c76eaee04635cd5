#pragma once

#include "engine/recovery_report.h"
#include "engine/run_writer.h"

namespace vellorin::engine {

// Tells the user on `out`, in plain words, what the freshly built report
// found: the tallies and the first pages, or why there were no pages.
void print_summary(const RecoveryReport& report, RunWriter& out);

}  // namespace vellorin::engine
