#include "testing/window_manager.h"

#include <X11/Xlib.h>

namespace vellorin::window_testing {

Result<void> close_like_a_window_manager(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  if (!sent) return fail("the close request could not be sent");
  return {};
}

}  // namespace vellorin::window_testing
