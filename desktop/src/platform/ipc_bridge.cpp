#include "platform/ipc_bridge.h"

namespace vellorin::platform {

// Frozen and non-configurable, so page code cannot swap the bridge out from
// under the bridge modules. Each call id is settled exactly once.
const char* const kIpcBridgeScript = R"JS((function () {
  if (typeof window.__VELLORIN_IPC__ !== "undefined") return;
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.vellorin;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextHandler = 1;
  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
        } catch (error) {
          pending.delete(id);
          reject(String(error));
        }
      });
    },
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    registerCallback(fn) {
      const id = nextHandler++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    callback(handlerId, event) {
      const fn = callbacks.get(handlerId);
      if (fn) fn(event);
    },
  };
  Object.defineProperty(window, "__VELLORIN_IPC__", {
    value: Object.freeze(ipc), writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace vellorin::platform
