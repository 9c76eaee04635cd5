// The page half of the window's IPC. The native side injects this file at
// document start into the app's own pages, called with the page's window and
// its options:
//   answers: the address under which the answer of call n is fetched (that
//            address followed by n), or null when the native side answers by
//            running window.__VELLORIN_IPC__.settle(id, ok, value) instead.
// It defines window.__VELLORIN_IPC__ (invoke, settle, registerCallback,
// unregisterCallback, callback): frozen and non-configurable, so page code
// cannot swap the bridge out from under the bridge modules. Each call is
// settled exactly once.
(function installIpcBridge(window, options) {
  if (typeof window.__VELLORIN_IPC__ !== "undefined") return;
  const handler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellorin;
  const answers = options && typeof options.answers === "string" ? options.answers : null;
  // Taken now, before any page script could replace them.
  const fetchAnswer = answers && typeof window.fetch === "function" ? window.fetch.bind(window) : null;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextHandler = 1;

  function settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  // The answer is the response to a request of its own: a body of any size
  // reaches the page without the native side building a script of it.
  async function collect(id) {
    let status;
    let text;
    try {
      const response = await fetchAnswer(answers + id, { cache: "no-store" });
      status = response.status;
      text = await response.text();
    } catch (error) {
      settle(id, false, "internal: the answer did not reach the page: " + String(error));
      return;
    }
    let value;
    try {
      value = parse(text);
    } catch (error) {
      settle(id, false, "internal: the command answered with something that is not JSON");
      return;
    }
    if (status === 200) settle(id, true, value);
    else if (status === 400 && typeof value === "string") settle(id, false, value);
    else settle(id, false, "internal: the answer came back with status " + status);
  }

  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(stringify({ id, cmd, args: args === undefined ? {} : args }));
        } catch (error) {
          pending.delete(id);
          reject(String(error));
          return;
        }
        if (fetchAnswer) collect(id);
      });
    },
    settle,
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
    value: Object.freeze(ipc),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
