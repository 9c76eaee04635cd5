#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorin::platform {

// The script injected at document start into the app's own pages: the
// embedded ipc_bridge.js, called with the page's window and options. It
// defines window.__VELLORIN_IPC__ (invoke, settle, answered, registerCallback,
// unregisterCallback, callback) over the "vellorin" script message handler.
// With a pickup address, each call carries a fresh random token and the
// bridge fetches its answer from that address followed by the token once the
// native side runs answered(id); when that fetch brings no answer, it asks the
// answer address followed by the same token, once. The native side may
// instead run settle(id, ok, value), and without a pickup address it always
// does.
std::string ipc_bridge_script(std::optional<std::string_view> answer_address,
                              std::optional<std::string_view> pickup_address = std::nullopt);

// The script message handler the bridge posts to.
inline constexpr const char* kIpcHandlerName = "vellorin";

}  // namespace vellorin::platform
