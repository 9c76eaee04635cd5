// Page half of the window's IPC: the native side injects
// window.__VELLORIN_IPC__ at document start; everything here goes through it.

// This document's bridge. The bare name is looked up on the page's own
// global object; `window` is the view's window proxy, which leads to the next
// document once that has replaced this one. Code of a replaced page still
// runs for a moment (a subscription cut off by the navigation takes itself
// back), and through `window` it would unregister the new page's handlers,
// whose ids start at 1 again, and send calls in its name.
function ipc() {
  return typeof __VELLORIN_IPC__ === "undefined" ? undefined : __VELLORIN_IPC__;
}

export function isDesktop() {
  return typeof ipc() !== "undefined";
}

export function invoke(cmd, args = {}) {
  if (!isDesktop()) {
    return Promise.reject(new Error(`No desktop bridge for ${cmd}`));
  }
  return ipc().invoke(cmd, args);
}

export function transformCallback(fn) {
  return ipc().registerCallback(fn);
}

export function untransformCallback(id) {
  ipc().unregisterCallback(id);
}
