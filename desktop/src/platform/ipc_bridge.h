#pragma once

namespace vellorin::platform {

// The script injected at document start into the app's own pages: defines
// window.__VELLORIN_IPC__ (invoke, settle, registerCallback,
// unregisterCallback, callback) over the "vellorin" script message handler.
extern const char* const kIpcBridgeScript;

// The script message handler the bridge posts to.
inline constexpr const char* kIpcHandlerName = "vellorin";

}  // namespace vellorin::platform
