// The page half of the window's IPC. The native side injects this file at
// document start into the app's own pages, called with the page's window and
// its options:
//   pickup:  the address of the answer server, or null. With it, every call
//            carries a fresh random token ("answer" in the posted message),
//            and once the native side runs window.__VELLORIN_IPC__.answered(id)
//            the bridge fetches the answer from that address followed by the
//            token. Nobody else learns the token before the answer is taken.
//   answers: without a pickup address, the address under which the answer of
//            call n is fetched (that address followed by n), or null.
// Whichever way is set, the native side may also answer by running
// window.__VELLORIN_IPC__.settle(id, ok, value).
// It defines window.__VELLORIN_IPC__ (invoke, settle, answered,
// registerCallback, unregisterCallback, callback): frozen and
// non-configurable, so page code cannot swap the bridge out from under the
// bridge modules. Each call is settled exactly once.
(function installIpcBridge(window, options) {
  if (typeof window.__VELLORIN_IPC__ !== "undefined") return;
  const handler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellorin;
  // Taken now, before any page script could replace them.
  const fetchAnswer = typeof window.fetch === "function" ? window.fetch.bind(window) : null;
  const crypto = window.crypto;
  const randomValues =
    crypto && typeof crypto.getRandomValues === "function" ? crypto.getRandomValues.bind(crypto) : null;
  const pickup =
    options && typeof options.pickup === "string" && fetchAnswer && randomValues ? options.pickup : null;
  // With a pickup address the native side answers what has no token by a
  // script; the answer address is only for a native side without a server.
  const answers =
    options && typeof options.pickup !== "string" && typeof options.answers === "string" && fetchAnswer
      ? options.answers
      : null;
  const parse = JSON.parse;
  const FORM = "X-Vellorin-Answer";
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

  // 128 random bits as 32 lowercase hexadecimal digits.
  function newToken() {
    const bytes = randomValues(new Uint8Array(16));
    let token = "";
    for (const byte of bytes) token += (byte < 16 ? "0" : "") + byte.toString(16);
    return token;
  }

  // The answer is the response to a request of its own: a body of any size
  // reaches the page without the native side building a script of it.
  // An answer in parts: one line of JSON, {"value": the result with null
  // where its long strings go, "raw": [[path, length], ...]}, then those
  // strings one after another. Cutting them out of the text shares its
  // characters; nothing is parsed or copied again.
  function fromParts(text) {
    const end = text.indexOf("\n");
    const head = parse(text.slice(0, end));
    let at = end + 1;
    for (const [path, length] of head.raw) {
      if (path.length === 0) {
        head.value = text.slice(at, at + length);
      } else {
        let place = head.value;
        for (let i = 0; i < path.length - 1; i += 1) place = place[path[i]];
        place[path[path.length - 1]] = text.slice(at, at + length);
      }
      at += length;
    }
    if (at !== text.length) throw new Error("the parts do not add up");
    return head.value;
  }

  async function collect(id, address) {
    let status;
    let text;
    let inParts = false;
    try {
      const response = await fetchAnswer(address, { cache: "no-store" });
      status = response.status;
      inParts = Boolean(response.headers) && response.headers.get(FORM) === "parts";
      text = await response.text();
    } catch (error) {
      settle(id, false, "internal: the answer did not reach the page: " + String(error));
      return;
    }
    let value;
    try {
      value = inParts ? fromParts(text) : parse(text);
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
        const token = pickup ? newToken() : null;
        pending.set(id, { resolve, reject, token });
        const message = { id, cmd, args: args === undefined ? {} : args };
        if (token) message.answer = token;
        try {
          handler.postMessage(stringify(message));
        } catch (error) {
          pending.delete(id);
          reject(String(error));
          return;
        }
        if (answers) collect(id, answers + id);
      });
    },
    settle,
    answered(id) {
      const call = pending.get(id);
      // Fetched once: the token is spent whatever comes back.
      if (!call || !call.token) return;
      const address = pickup + call.token;
      call.token = null;
      collect(id, address);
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
    value: Object.freeze(ipc),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
