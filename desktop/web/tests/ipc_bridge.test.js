// The bridge script the native side injects (desktop/src/platform/ipc_bridge.js),
// run against a fake window: its script message handler and its fetch.
import { describe, expect, it } from "vitest";
import { ANSWER_ADDRESS, PICKUP_ADDRESS, load_bridge } from "./helpers.js";

// A window whose native side is driven by hand: posted messages are kept,
// and each request for an answer waits until the test answers it.
function fake_window({ post } = {}) {
  const posted = [];
  const requests = [];
  const scope = {
    TextDecoder: globalThis.TextDecoder,
    webkit: {
      messageHandlers: {
        vellorin: {
          postMessage(text) {
            if (post) post(text);
            posted.push(JSON.parse(text));
          },
        },
      },
    },
    fetch(address, init) {
      return new Promise((resolve, reject) => requests.push({ address, init, resolve, reject }));
    },
  };
  return { scope, posted, requests };
}

const turns = async (n = 5) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => setTimeout(r, 0));
};

function outcome(promise) {
  return promise.then(
    (value) => ({ ok: true, value }),
    (value) => ({ ok: false, value }),
  );
}

describe("the injected bridge", () => {
  it("posts each call once and takes its answer from the response to its own request", async () => {
    const reply = (status, body) => (r) => r.resolve(new Response(body, { status }));
    const cases = [
      { answer: reply(200, '{"exitCode":0,"stdout":"ok"}'), ok: true, value: { exitCode: 0, stdout: "ok" } },
      { answer: reply(200, "null"), ok: true, value: null },
      { answer: reply(400, '"Command nope not found"'), ok: false, value: "Command nope not found" },
      { answer: reply(200, "1); alert(2"), ok: false, value: "internal: the command answered with something that is not JSON" },
      { answer: reply(400, '{"not":"a string"}'), ok: false, value: "internal: the answer came back with status 400" },
      { answer: reply(500, '"x"'), ok: false, value: "internal: the answer came back with status 500" },
      {
        answer: (r) => r.reject(new TypeError("Load failed")),
        ok: false,
        value: "internal: the answer did not reach the page: TypeError: Load failed",
      },
    ];
    // One way only: what the first fetch brings is the answer.
    const { scope, posted, requests } = fake_window();
    const ipc = load_bridge(scope, { pickup: PICKUP_ADDRESS });
    for (const [i, c] of cases.entries()) {
      const id = i + 1;
      const call = outcome(ipc.invoke("run_vellor", { phase: "preview", n: id }));
      expect(posted.at(-1)).toEqual({
        id,
        cmd: "run_vellor",
        args: { phase: "preview", n: id },
        answer: expect.stringMatching(/^[0-9a-f]{32}$/),
      });
      ipc.answered(id);
      expect(requests.at(-1).address).toBe(PICKUP_ADDRESS + posted.at(-1).answer);
      // A cached answer of an earlier call must never do.
      expect(requests.at(-1).init).toEqual({ cache: "no-store" });
      c.answer(requests.at(-1));
      expect(await call).toEqual({ ok: c.ok, value: c.value });
    }
    expect(posted).toHaveLength(cases.length);
    expect(requests).toHaveLength(cases.length);
  });

  it("settles each call exactly once, whichever answer comes first", async () => {
    const { scope, requests } = fake_window();
    const ipc = load_bridge(scope);
    const first = outcome(ipc.invoke("a"));
    const second = outcome(ipc.invoke("b"));
    ipc.answered(1);
    ipc.answered(2);
    // A stray settle for the first call wins; its response later changes nothing.
    ipc.settle(1, false, "settled by script");
    requests[0].resolve(new Response('"late"', { status: 200 }));
    // The second call's response wins over a settle that comes after it.
    requests[1].resolve(new Response('"answered"', { status: 200 }));
    expect(await second).toEqual({ ok: true, value: "answered" });
    ipc.settle(2, false, "too late");
    ipc.settle(99, true, "nobody asked");
    expect(await first).toEqual({ ok: false, value: "settled by script" });
    expect(await second).toEqual({ ok: true, value: "answered" });
  });

  // The answer server's port is open to every local process: one that crowds
  // it or resets connections must not cost the page an answer. The answer
  // still waits under its token, and the second address hands it over.
  it("takes the answer from the second address, once, when the answer server does not bring it", async () => {
    const answer = (r) =>
      r.resolve(new Response('{"exitCode":0}', { status: 200, headers: { "X-Vellorin-Answer": "json" } }));
    const broken = (r) =>
      r.resolve(
        new Response(
          new ReadableStream({
            pull(controller) {
              controller.error(new TypeError("Load failed"));
            },
          }),
          { status: 200, headers: { "X-Vellorin-Answer": "json" } },
        ),
      );
    const LOST = "internal: the answer did not reach the page: TypeError: Load failed";
    const cases = [
      { what: "the server brings it", first: answer, second: null, value: { ok: true, value: { exitCode: 0 } } },
      { what: "a reset", first: (r) => r.reject(new TypeError("Load failed")), second: answer },
      { what: "busy", first: (r) => r.resolve(new Response("", { status: 503 })), second: answer },
      { what: "not found", first: (r) => r.resolve(new Response("", { status: 404 })), second: answer },
      { what: "a transfer cut short", first: broken, second: answer },
      {
        what: "both fail",
        first: (r) => r.reject(new TypeError("Load failed")),
        second: (r) => r.reject(new TypeError("Load failed")),
        value: { ok: false, value: LOST },
      },
      {
        what: "the second refuses",
        first: broken,
        second: (r) => r.resolve(new Response("", { status: 403 })),
        value: { ok: false, value: "internal: the answer came back with status 403" },
      },
    ];
    for (const c of cases) {
      const { scope, posted, requests } = fake_window();
      const ipc = load_bridge(scope, { pickup: PICKUP_ADDRESS, answers: ANSWER_ADDRESS });
      const call = outcome(ipc.invoke("run_vellor", {}));
      const token = posted[0].answer;
      ipc.answered(1);
      expect(requests.map((r) => r.address), c.what).toEqual([PICKUP_ADDRESS + token]);
      c.first(requests[0]);
      await turns();
      if (c.second) {
        expect(requests.map((r) => r.address), c.what).toEqual([PICKUP_ADDRESS + token, ANSWER_ADDRESS + token]);
        expect(requests[1].init, c.what).toEqual({ cache: "no-store" });
        c.second(requests[1]);
      }
      expect(await call, c.what).toEqual(c.value ?? { ok: true, value: { exitCode: 0 } });
      await turns();
      // Asked at most once each way; a late settle changes nothing.
      expect(requests, c.what).toHaveLength(c.second ? 2 : 1);
      ipc.settle(1, false, "too late");
      expect(await call, c.what).toEqual(c.value ?? { ok: true, value: { exitCode: 0 } });
    }
  });

  it("carries a large answer with text beyond ASCII unchanged", async () => {
    const { scope, requests } = fake_window();
    const ipc = load_bridge(scope);
    const text = "頁面の本文 — café 🎉 \u2028\n".repeat(100000);
    const call = ipc.invoke("run_vellor", {});
    ipc.answered(1);
    requests[0].resolve(new Response(JSON.stringify({ reportJson: text }), { status: 200 }));
    expect((await call).reportJson === text).toBe(true);
  });

  it("without a pickup address answers only through settle, as the script fallback", async () => {
    const { scope, posted, requests } = fake_window();
    const ipc = load_bridge(scope, { pickup: null, answers: ANSWER_ADDRESS });
    const ok = outcome(ipc.invoke("a", { x: 1 }));
    const no = outcome(ipc.invoke("b"));
    ipc.answered(1);
    await turns();
    expect(posted).toEqual([
      { id: 1, cmd: "a", args: { x: 1 } },
      { id: 2, cmd: "b", args: {} },
    ]);
    expect(requests).toEqual([]);
    ipc.settle(1, true, { y: 2 });
    ipc.settle(2, false, "Command b not allowed by ACL");
    expect(await ok).toEqual({ ok: true, value: { y: 2 } });
    expect(await no).toEqual({ ok: false, value: "Command b not allowed by ACL" });
  });

  it("with a pickup address, sends each call a fresh token and fetches its answer once, by that token", async () => {
    const PICKUP = "http://ipc.localhost/";
    const { scope, posted, requests } = fake_window();
    scope.crypto = globalThis.crypto;
    // The second address is left out here: one fetch per call.
    const ipc = load_bridge(scope, { pickup: PICKUP });
    const reply = (status, body) => (r) => r.resolve(new Response(body, { status }));
    const cases = [
      { answer: reply(200, '{"exitCode":0,"reportJson":"{}"}'), ok: true, value: { exitCode: 0, reportJson: "{}" } },
      { answer: reply(400, '"Command nope not found"'), ok: false, value: "Command nope not found" },
      {
        answer: (r) => r.reject(new TypeError("Load failed")),
        ok: false,
        value: "internal: the answer did not reach the page: TypeError: Load failed",
      },
    ];
    const tokens = new Set();
    for (const [i, c] of cases.entries()) {
      const id = i + 1;
      const call = outcome(ipc.invoke("run_vellor", { n: id }));
      await turns();
      const message = posted.at(-1);
      expect(message).toEqual({ id, cmd: "run_vellor", args: { n: id }, answer: expect.any(String) });
      expect(message.answer).toMatch(/^[0-9a-f]{32}$/);
      tokens.add(message.answer);
      // Nothing is asked for until the native side says the answer waits.
      expect(requests).toHaveLength(i);
      ipc.answered(id);
      ipc.answered(id);
      await turns();
      expect(requests).toHaveLength(i + 1);
      expect(requests.at(-1).address).toBe(PICKUP + message.answer);
      expect(requests.at(-1).init).toEqual({ cache: "no-store" });
      c.answer(requests.at(-1));
      expect(await call).toEqual({ ok: c.ok, value: c.value });
    }
    expect(tokens.size).toBe(cases.length);
    // A call can still be settled by script; a note for a call that is not
    // waiting is ignored.
    const settled = outcome(ipc.invoke("a"));
    await turns();
    ipc.answered(99);
    ipc.settle(cases.length + 1, false, "refused before its token was read");
    expect(await settled).toEqual({ ok: false, value: "refused before its token was read" });
    ipc.answered(cases.length + 1);
    await turns();
    expect(requests.every((r) => r.address.startsWith(PICKUP))).toBe(true);
    expect(requests).toHaveLength(cases.length);
  });

  it("rebuilds an answer that came in parts into the very object its JSON would give", async () => {
    const PICKUP = "http://ipc.localhost/";

    const long = "頁面 — café 🎉 \"q\" \\ \n\u2028".repeat(5000);
    const whole = { exitCode: 0, reportJson: long, list: [1, long + "!", "x"], integrity: { after: "" } };
    // The layout the native side sends: one line of JSON, then the strings.
    const parts = (value, raw, strings) => `${JSON.stringify({ value, raw })}\n${strings.join("")}`;
    const cases = [
      {
        what: "strings in an object and an array",
        body: parts(
          { exitCode: 0, reportJson: null, list: [1, null, "x"], integrity: { after: "" } },
          [
            [["reportJson"], long.length],
            [["list", 1], long.length + 1],
          ],
          [long, long + "!"],
        ),
        ok: true,
        value: whole,
      },
      { what: "the whole result", body: parts(null, [[[], 3]], ["abc"]), ok: true, value: "abc" },
      {
        what: "lengths that do not add up",
        body: parts({ a: null }, [[["a"], 2]], ["abc"]),
        ok: false,
        value: "internal: the command answered with something that is not JSON",
      },
    ];
    for (const c of cases) {
      const { scope, posted, requests } = fake_window();
      scope.crypto = globalThis.crypto;
      const ipc = load_bridge(scope, { pickup: PICKUP });
      const call = outcome(ipc.invoke("run_vellor", {}));
      await turns();
      ipc.answered(posted[0].id);
      await turns();
      requests[0].resolve(
        new Response(c.body, {
          status: 200,
          headers: { "Content-Type": "application/octet-stream", "X-Vellorin-Answer": "parts" },
        }),
      );
      const got = await call;
      expect(got, c.what).toEqual({ ok: c.ok, value: c.value });
      if (c.ok && typeof c.value === "object") {
        // The same keys in the same order, and the same characters.
        expect(JSON.stringify(got.value), c.what).toBe(JSON.stringify(c.value));
        expect(got.value.reportJson === long).toBe(true);
      }
    }
  });

  describe("reading an answer as it arrives", () => {
    const PICKUP = "http://ipc.localhost/";
    const encoder = new TextEncoder();
    const parts = (value, raw, strings) => `${JSON.stringify({ value, raw })}\n${strings.join("")}`;

    // A body that arrives in the given byte pieces; `fail` ends it with an error instead.
    function streamed(bytes, cuts, fail) {
      const pieces = [];
      let from = 0;
      for (const cut of [...cuts, bytes.length]) {
        pieces.push(bytes.slice(from, cut));
        from = cut;
      }
      return new ReadableStream({
        pull(controller) {
          if (pieces.length > 0) controller.enqueue(pieces.shift());
          else if (fail) controller.error(new TypeError("Load failed"));
          else controller.close();
        },
      });
    }

    // Every way of cutting the body in two, and in pieces of 1 to 7 bytes.
    function cuttings(length) {
      const all = [[]];
      for (let at = 1; at < length; at += 1) all.push([at]);
      for (let size = 1; size <= 7; size += 1) {
        const cuts = [];
        for (let at = size; at < length; at += size) cuts.push(at);
        all.push(cuts);
      }
      return all;
    }

    async function answer_with(scope, body, form, { cuts = [], fail = false, status = 200 } = {}) {
      const { posted, requests } = scope.fake;
      const ipc = scope.__VELLORIN_IPC__;
      // Posting and fetching happen within the calls themselves: no turn of
      // the event loop is waited for, which keeps the many cuttings quick.
      const call = outcome(ipc.invoke("run_vellor", {}));
      ipc.answered(posted.at(-1).id);
      const headers = { "Content-Type": "application/octet-stream", "X-Vellorin-Answer": form };
      const bytes = typeof body === "string" ? encoder.encode(body) : body;
      requests.at(-1).resolve(new Response(streamed(bytes, cuts, fail), { status, headers }));
      return call;
    }

    function bridge(extra = {}) {
      const fake = fake_window();
      Object.assign(fake.scope, { crypto: globalThis.crypto, fake }, extra);
      load_bridge(fake.scope, { pickup: PICKUP });
      return fake.scope;
    }

    // Two-, three- and four-byte characters at the edges of every string, a
    // line separator, and in the head a file name byte that is not UTF-8 as
    // its lone surrogate escape.
    const long = "é頁🎉\u2028 \"q\" \\ x🎉";
    const name = "/tmp/caf\udce9/\u00e9";
    const cases = [
      {
        what: "strings in an object and an array, and one of no characters",
        form: "parts",
        body: parts(
          { exitCode: 0, reportJson: null, list: [1, null, "x", null], exportDir: name },
          [
            [["reportJson"], long.length],
            [["list", 1], long.length + 1],
            [["list", 3], 0],
          ],
          [long, long + "ü"],
        ),
        value: { exitCode: 0, reportJson: long, list: [1, long + "ü", "x", ""], exportDir: name },
      },
      { what: "the whole result", form: "parts", body: parts(null, [[[], long.length]], [long]), value: long },
      { what: "no long strings", form: "parts", body: parts({ a: name }, [], []), value: { a: name } },
      {
        what: "plain JSON",
        form: "json",
        body: JSON.stringify({ reportJson: long, exportDir: name }),
        value: { reportJson: long, exportDir: name },
      },
      {
        // Never sent so, but read as text() would: one replacement character.
        what: "a last character cut short",
        form: "parts",
        body: new Uint8Array([...encoder.encode(parts(null, [[[], 3]], [])), 0x61, 0x62, 0xe2, 0x82]),
        value: "ab\ufffd",
      },
    ];

    it("gives the very object its JSON would give, wherever the pieces are cut", async () => {
      for (const c of cases) {
        const scope = bridge();
        const expected = JSON.stringify(c.value);
        for (const cuts of cuttings(typeof c.body === "string" ? encoder.encode(c.body).length : c.body.length)) {
          const got = await answer_with(scope, c.body, c.form, { cuts });
          const where = `${c.what}, cut at ${cuts.join(",")}`;
          expect(got.ok, where).toBe(true);
          // The same keys in the same order, and the same characters.
          expect(JSON.stringify(got.value), where).toBe(expected);
        }
      }
    });

    it("without a decoder reads the body whole, to the same object", async () => {
      for (const c of cases) {
        const scope = bridge({ TextDecoder: undefined });
        const got = await answer_with(scope, c.body, c.form, { cuts: [3, 5] });
        expect(JSON.stringify(got.value), c.what).toBe(JSON.stringify(c.value));
      }
    });

    it("refuses parts that do not make the answer, and tells a broken transfer apart", async () => {
      const NOT_JSON = "internal: the command answered with something that is not JSON";
      const bad = [
        { what: "too short", body: parts({ a: null }, [[["a"], 4]], ["abc"]) },
        { what: "too long", body: parts({ a: null }, [[["a"], 2]], ["abc"]) },
        { what: "bytes after the last string", body: parts({ a: null }, [], ["abc"]) },
        { what: "no end to the head", body: JSON.stringify({ value: 1, raw: [] }) },
        { what: "a head that is not JSON", body: '{"value": 1, "raw": [\nabc' },
        { what: "a head without a layout", body: '{"value": 1}\n' },
        { what: "a bad entry", body: parts({ a: null }, [[["a"], -1]], ["abc"]) },
        { what: "a path that leads nowhere", body: parts({ a: null }, [[["b", "c"], 3]], ["abc"]) },
      ];
      for (const c of bad) {
        const scope = bridge();
        for (const cuts of [[], [1], [2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28]]) {
          expect(await answer_with(scope, c.body, "parts", { cuts }), c.what).toEqual({ ok: false, value: NOT_JSON });
        }
      }
      const scope = bridge();
      const good = parts({ a: null }, [[["a"], 3]], ["abc"]);
      expect(await answer_with(scope, good, "parts", { cuts: [4], fail: true })).toEqual({
        ok: false,
        value: "internal: the answer did not reach the page: TypeError: Load failed",
      });
      // A broken transfer wins over parts that were already wrong.
      expect(await answer_with(scope, bad[1].body, "parts", { cuts: [30], fail: true })).toEqual({
        ok: false,
        value: "internal: the answer did not reach the page: TypeError: Load failed",
      });
      expect(await answer_with(scope, '"Command nope not found"', "json", { cuts: [5], status: 400 })).toEqual({
        ok: false,
        value: "Command nope not found",
      });
    });
  });

  it("rejects a call it could not post, and asks for no answer", async () => {
    const { scope, requests } = fake_window({
      post: () => {
        throw new Error("no handler");
      },
    });
    const ipc = load_bridge(scope);
    expect(await outcome(ipc.invoke("a"))).toEqual({ ok: false, value: "Error: no handler" });
    await turns();
    expect(requests).toEqual([]);
  });

  it("cannot be replaced by page code: frozen, fixed in place, and its fetch taken at start", async () => {
    const { scope, requests } = fake_window();
    const ipc = load_bridge(scope);
    const descriptor = Object.getOwnPropertyDescriptor(scope, "__VELLORIN_IPC__");
    expect(descriptor.configurable).toBe(false);
    expect(descriptor.writable).toBe(false);
    expect(Object.isFrozen(ipc)).toBe(true);
    // A second injection (a frame, a repeated script) leaves the first in place.
    load_bridge(scope);
    expect(scope.__VELLORIN_IPC__).toBe(ipc);
    // Page code replacing fetch afterwards does not see the answers.
    const swapped = [];
    scope.fetch = (address) => swapped.push(address);
    const call = ipc.invoke("a");
    ipc.answered(1);
    await turns();
    expect(swapped).toEqual([]);
    requests[0].resolve(new Response("7", { status: 200 }));
    expect(await call).toBe(7);
  });

  it("delivers events to registered callbacks until they are unregistered", () => {
    const { scope } = fake_window();
    const ipc = load_bridge(scope);
    const seen = [];
    const a = ipc.registerCallback((e) => seen.push(["a", e]));
    const b = ipc.registerCallback((e) => seen.push(["b", e]));
    expect(a).not.toBe(b);
    ipc.callback(a, { x: 1 });
    ipc.unregisterCallback(a);
    ipc.callback(a, { x: 2 });
    ipc.callback(b, { x: 3 });
    ipc.callback(12345, { x: 4 });
    expect(seen).toEqual([
      ["a", { x: 1 }],
      ["b", { x: 3 }],
    ]);
  });

  // `window` is the view's window proxy: once the next document has replaced
  // this one it leads there. Code of the replaced page may still run for a
  // moment, and what its message handler posts then reaches the native side
  // as a call of the page now shown, whose answer that page would be told of
  // under an id of its own calls.
  it("posts nothing once the view shows another document", async () => {
    const { scope, posted, requests } = fake_window();
    scope.document = { page: "first" };
    const ipc = load_bridge(scope);
    const earlier = outcome(ipc.invoke("plugin:event|listen", { event: "vellorin://drag-enter" }));
    scope.document = { page: "next" };
    const late = outcome(ipc.invoke("plugin:event|unlisten", { event: "vellorin://drag-enter", eventId: 9 }));
    expect(posted.map((m) => m.cmd)).toEqual(["plugin:event|listen"]);
    expect(await late).toEqual({ ok: false, value: "internal: the page that made this call has been replaced" });
    ipc.answered(2);
    await turns();
    expect(requests).toEqual([]);
    // The call made before still takes its answer.
    ipc.answered(1);
    requests[0].resolve(new Response("9", { status: 200 }));
    expect(await earlier).toEqual({ ok: true, value: 9 });
  });
});
