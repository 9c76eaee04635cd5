// Page half of the window's IPC: the native side injects
// window.__VELLORIN_IPC__ at document start; everything here goes through it.

function ipc() {
  return window.__VELLORIN_IPC__;
}

export function isDesktop() {
  return typeof window.__VELLORIN_IPC__ !== "undefined";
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
