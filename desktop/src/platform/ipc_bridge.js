// The page half of the window's IPC. The native side injects this file at
// document start into the app's own pages, called with the page's window and
// its options:
//   pickup:  the address of the answer server, or null. With it, every call
//            carries a fresh random token ("answer" in the posted message),
//            and once the native side runs window.__VELLORIN_IPC__.answered(id)
//            the bridge fetches the answer from that address followed by the
//            token. Nobody else learns the token before the answer is taken.
//   answers: with a pickup address, a second address for the same answer by
//            the same token, asked once when the first fetch does not bring
//            the answer (the loopback port is shared with every local
//            process, which may crowd it or reset the connection), or null.
// The native side may also answer any call by running
// window.__VELLORIN_IPC__.settle(id, ok, value); without a pickup address
// that is the only way.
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
  const Decoder = typeof window.TextDecoder === "function" ? window.TextDecoder : null;
  const randomValues =
    crypto && typeof crypto.getRandomValues === "function" ? crypto.getRandomValues.bind(crypto) : null;
  // `window` is the view's window proxy, which leads to the next document once
  // that has replaced this one. Code of the replaced page may still run for a
  // moment, and WebKit hands what its message handler posts to the native
  // side as a call of the page now shown: such a call is never posted.
  const ownDocument = window.document;
  const pickup =
    options && typeof options.pickup === "string" && fetchAnswer && randomValues ? options.pickup : null;
  const answers = pickup && typeof options.answers === "string" ? options.answers : null;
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
  // strings one after another, their lengths counted as JavaScript strings.
  // The body is decoded as it arrives and each long string is put together
  // from the decoded pieces, so decoding overlaps the transfer and nothing
  // is parsed or copied again. feed() takes the text in pieces of any size;
  // end() gives the value, or throws when the parts do not make one.
  function partsReader() {
    let head = "";
    let value;
    let raw = null;
    let next = 0; // the long string being read
    let wanted = 0; // its characters still to come
    let text = "";

    function place(string) {
      const path = raw[next][0];
      if (path.length === 0) {
        value = string;
      } else {
        let at = value;
        for (let i = 0; i < path.length - 1; i += 1) at = at[path[i]];
        at[path[path.length - 1]] = string;
      }
    }
    // Starts the next long string; those of no characters are placed at once.
    function advance() {
      for (;;) {
        if (next >= raw.length) return;
        const entry = raw[next];
        const laidOut =
          Array.isArray(entry) && Array.isArray(entry[0]) && Number.isSafeInteger(entry[1]) && entry[1] >= 0;
        if (!laidOut) {
          throw new Error("the parts are not laid out");
        }
        if (entry[1] > 0) {
          wanted = entry[1];
          text = "";
          return;
        }
        place("");
        next += 1;
      }
    }
    function feed(piece) {
      if (raw === null) {
        const end = piece.indexOf("\n");
        if (end < 0) {
          head += piece;
          return;
        }
        const layout = parse(head + piece.slice(0, end));
        head = "";
        if (layout === null || typeof layout !== "object" || !Array.isArray(layout.raw)) {
          throw new Error("the parts are not laid out");
        }
        value = layout.value;
        raw = layout.raw;
        advance();
        piece = piece.slice(end + 1);
      }
      while (piece.length > 0) {
        if (next >= raw.length) throw new Error("the parts do not add up");
        if (piece.length <= wanted) {
          // Joined, not copied: the engine keeps the pieces until the text is read.
          text += piece;
          wanted -= piece.length;
          piece = "";
        } else {
          text += piece.slice(0, wanted);
          piece = piece.slice(wanted);
          wanted = 0;
        }
        if (wanted === 0) {
          place(text);
          text = "";
          next += 1;
          advance();
        }
      }
    }
    function end() {
      if (raw === null || next < raw.length) throw new Error("the parts do not add up");
      return value;
    }
    return { feed, end };
  }

  function jsonReader() {
    let text = "";
    return {
      feed(piece) {
        text += piece;
      },
      end() {
        return parse(text);
      },
    };
  }

  // Reads the body into `reader`, piece by piece where the response is a
  // stream. Transport failures throw; a reader's failure is kept and given
  // back, so that it is told apart from them.
  async function readBody(response, reader) {
    let failure = null;
    const feed = (piece) => {
      if (failure || piece.length === 0) return;
      try {
        reader.feed(piece);
      } catch (error) {
        failure = error;
      }
    };
    const body = response.body;
    if (Decoder && body && typeof body.getReader === "function") {
      const decoder = new Decoder();
      const stream = body.getReader();
      for (;;) {
        const { done, value } = await stream.read();
        if (done) break;
        feed(decoder.decode(value, { stream: true }));
      }
      feed(decoder.decode());
    } else {
      feed(await response.text());
    }
    return failure;
  }

  // One request for an answer: what its body holds, or why it holds none
  // (`missed`, the text the call is rejected with if no other way brings it).
  async function fetchOnce(address) {
    let response;
    try {
      response = await fetchAnswer(address, { cache: "no-store" });
    } catch (error) {
      return { missed: "internal: the answer did not reach the page: " + String(error) };
    }
    const status = response.status;
    // Any other status is a refusal that carries no answer.
    if (status !== 200 && status !== 400) {
      return { missed: "internal: the answer came back with status " + status };
    }
    const inParts = Boolean(response.headers) && response.headers.get(FORM) === "parts";
    const reader = inParts ? partsReader() : jsonReader();
    try {
      return { status, reader, failure: await readBody(response, reader) };
    } catch (error) {
      return { missed: "internal: the answer did not reach the page: " + String(error) };
    }
  }

  async function collect(id, token) {
    let got = await fetchOnce(pickup + token);
    if (got.missed !== undefined && answers) got = await fetchOnce(answers + token);
    if (got.missed !== undefined) {
      settle(id, false, got.missed);
      return;
    }
    const { status, reader, failure } = got;
    let value;
    try {
      if (failure) throw failure;
      value = reader.end();
    } catch (error) {
      settle(id, false, "internal: the command answered with something that is not JSON");
      return;
    }
    if (status === 200) settle(id, true, value);
    else if (typeof value === "string") settle(id, false, value);
    else settle(id, false, "internal: the answer came back with status " + status);
  }

  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        if (window.document !== ownDocument) {
          reject("internal: the page that made this call has been replaced");
          return;
        }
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
        }
      });
    },
    settle,
    answered(id) {
      const call = pending.get(id);
      // Fetched once: the token is spent whatever comes back.
      if (!call || !call.token) return;
      const token = call.token;
      call.token = null;
      collect(id, token);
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
