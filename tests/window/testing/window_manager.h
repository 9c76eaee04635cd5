#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace vellorin::window_testing {

// Runs a program (xdotool, xprop) without a shell and gives its standard
// output; "" when it cannot start or ends with another status than 0.
std::string output_of(const std::vector<std::string>& argv);

// The id of the first shown X window whose name matches `title` (a pattern,
// as xdotool takes it), within 30 s; "" when none showed.
std::string find_window(const std::string& title);

// Starts `executable` in this process's environment, but for the variables
// that `replaced` ("NAME=value") names, which take their values from there.
// Gives posix_spawn's result, and the new process in `pid`.
int start_in_environment(pid_t& pid, const std::string& executable,
                         const std::vector<std::string>& replaced);

// Waits up to `limit` for the child `pid` to end. Gives what waitpid last
// said: `pid` once it ended, with its status in `status`; 0 while it runs.
pid_t wait_for_end(pid_t pid, int& status, std::chrono::milliseconds limit);

// Asks the X window `window` to close the way a window manager does when its
// close button is pressed (WM_DELETE_WINDOW); the display has no manager of
// its own under Xvfb.
Result<void> close_like_a_window_manager(unsigned long window);

// One picture of the window's icon as the window offers it to a window
// manager (_NET_WM_ICON): pixels row by row, each 0xAARRGGBB.
struct WindowIconPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

// Every picture of the X window's icon, in the order the window lists them.
Result<std::vector<WindowIconPicture>> window_icon_pictures(unsigned long window);

}  // namespace vellorin::window_testing
