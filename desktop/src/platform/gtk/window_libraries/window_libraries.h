#pragma once

#include "base/result.h"

namespace vellorin::platform::gtk {

// Loads GTK and WebKitGTK and points the executable's calls at them. The
// command line never needs them, and loading them costs about 0.2 s and
// 50 MB before main, so the executable does not load them at start; the
// window calls this before its first GTK call. Safe to call again: later
// calls return the first call's outcome.
Result<void> load_window_libraries();

}  // namespace vellorin::platform::gtk
