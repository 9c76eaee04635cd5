#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorin::platform {

// The script injected at document start into the app's own pages: the
// embedded ipc_bridge.js, called with the page's window and options. It
// defines window.__VELLORIN_IPC__ (invoke, settle, registerCallback,
// unregisterCallback, callback) over the "vellorin" script message handler.
// With an answer address, the bridge fetches the answer of call n from that
// address followed by n; without one, it waits for the native side to run
// settle(id, ok, value).
std::string ipc_bridge_script(std::optional<std::string_view> answer_address);

// The script message handler the bridge posts to.
inline constexpr const char* kIpcHandlerName = "vellorin";

}  // namespace vellorin::platform
