/*
 * Acts on the X display from outside the window under test. It runs command-line tools for their
 * output, polls xdotool for a window by title, and starts and reaps another executable with some
 * environment variables swapped. It also sends the close message a window manager would, and reads
 * back the icons a window publishes. Each X call opens and closes its own display connection.
 */
#include "testing/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace vellorin::window_testing {

std::string output_of(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, nullptr)) {
    return {};
  }
  std::string text = out ? out : "";
  g_free(out);
  // Standard error is not captured. A failed start, a signal or a nonzero exit code all give "",
  // which callers cannot tell from empty output.
  return g_spawn_check_wait_status(status, nullptr) ? text : std::string();
}

std::string find_window(const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string ids = output_of({"xdotool", "search", "--onlyvisible", "--name", title});
    // xdotool prints one id per line and only the first is taken; output that starts with a
    // newline counts as no match.
    if (const auto end = ids.find('\n'); end != std::string::npos && end > 0) {
      return ids.substr(0, end);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

int start_in_environment(pid_t& pid, const std::string& executable,
                         const std::vector<std::string>& replaced) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // An inherited entry is dropped when it starts with the NAME= part of any replacement, so
    // HOME=/tmp drops HOME=/root but keeps HOMEDIR=x. A replacement without '=' gives an empty
    // prefix and drops every entry.
    const bool is_replaced = std::any_of(replaced.begin(), replaced.end(), [&](const auto& with) {
      return entry.starts_with(with.substr(0, with.find('=') + 1));
    });
    if (!is_replaced) env.push_back(entry);
  }
  env.insert(env.end(), replaced.begin(), replaced.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = executable;
  // The child gets its path as argv[0] and no arguments; posix_spawn does not search PATH, so
  // `executable` must be a path.
  char* argv[] = {program.data(), nullptr};
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
}

pid_t wait_for_end(pid_t pid, int& status, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pid_t ended = 0;
  // The loop stops at a nonzero result (the pid once reaped, or -1 when waitpid fails) or at the
  // deadline, returning 0.
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ended;
}

Result<void> close_like_a_window_manager(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // This is the ICCCM close request: message type WM_PROTOCOLS, the WM_DELETE_WINDOW atom as the
  // first datum and the timestamp as the second.
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends it to the window's creating client; XSync has the server take it
  // before the connection closes.
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  if (!sent) return fail("the close request could not be sent");
  return {};
}

Result<std::vector<WindowIconPicture>> window_icon_pictures(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the display");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 24,
                         False, XA_CARDINAL, &type, &format, &count, &left, &data);
  std::vector<WindowIconPicture> pictures;
  bool well_formed = status == Success && type == XA_CARDINAL && format == 32;
  if (well_formed) {
    // Format 32 comes as longs, whatever their width.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // The values run width, height, then width*height pixels, so a 2x2 and a 1x1 icon take 2+4+2+1
    // = 9 values. A lone trailing value is ignored, and a picture claiming more pixels than remain
    // fails the whole result.
    for (unsigned long at = 0; at + 2 <= count;) {
      WindowIconPicture picture{
          static_cast<std::uint32_t>(values[at]), static_cast<std::uint32_t>(values[at + 1]), {}};
      at += 2;
      const unsigned long size = static_cast<unsigned long>(picture.width) * picture.height;
      if (size > count - at) {
        well_formed = false;
        break;
      }
      for (unsigned long i = 0; i < size; ++i) {
        picture.argb.push_back(static_cast<std::uint32_t>(values[at + i]));
      }
      at += size;
      pictures.push_back(std::move(picture));
    }
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  if (!well_formed) return fail("the window has no readable _NET_WM_ICON");
  return pictures;
}

}  // namespace vellorin::window_testing
