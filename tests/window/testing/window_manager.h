#pragma once

#include "base/result.h"

namespace vellorin::window_testing {

// Asks the X window `window` to close the way a window manager does when its
// close button is pressed (WM_DELETE_WINDOW); the display has no manager of
// its own under Xvfb.
Result<void> close_like_a_window_manager(unsigned long window);

}  // namespace vellorin::window_testing
