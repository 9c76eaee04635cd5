// A stand-in for the native side of the window's IPC, and a page booted on it.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { vi } from "vitest";
import manifest from "virtual:product-manifest";
import { create_app } from "../src/app.js";
import { BRIDGE_LOADERS, create_platform } from "../src/platform.js";

// The bridge script the native side injects, read from its own file so the
// page's tests run the real one.
const BRIDGE_SOURCE = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), "../../src/platform/ipc_bridge.js"),
  "utf8",
);
export const ANSWER_ADDRESS = "ipc://localhost/";
export const PICKUP_ADDRESS = "http://ipc.localhost/";

// Runs the bridge script against `scope` as its window, as the native side's
// injection does; gives scope.__VELLORIN_IPC__.
export function load_bridge(scope, options = { pickup: PICKUP_ADDRESS, answers: ANSWER_ADDRESS }) {
  if (options.pickup && !scope.crypto) scope.crypto = globalThis.crypto;
  (0, eval)(BRIDGE_SOURCE)(scope, options);
  return scope.__VELLORIN_IPC__;
}

// The real bridge over a fake native side: the script message handler takes
// each posted call, and the answer waits under the call's token until the
// bridge fetches it (or, with answers: null, goes as the settle call the
// native side would run).
// handlers: command → function(args) returning the answer, or throwing the
// rejection value; or an array of such answers/functions taken in turn.
export function install_fake_ipc(win, handlers = {}, { answers = ANSWER_ADDRESS } = {}) {
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  const requests = [];
  let nextEvent = 40;
  const queues = Object.fromEntries(
    Object.entries(handlers).map(([cmd, h]) => [cmd, Array.isArray(h) ? [...h] : null]),
  );

  function answer(cmd, args) {
    if (cmd === "plugin:event|listen") {
      const eventId = nextEvent++;
      listeners.push({ event: args.event, handler: args.handler, eventId });
      return eventId;
    }
    if (cmd === "plugin:event|unlisten") {
      const i = listeners.findIndex((l) => l.eventId === args.eventId);
      if (i >= 0) listeners.splice(i, 1);
      return null;
    }
    if (!(cmd in handlers)) throw `Command ${cmd} not found`;
    let h = handlers[cmd];
    if (queues[cmd]) {
      if (queues[cmd].length === 0) throw `test: no more answers for ${cmd}`;
      h = queues[cmd].shift();
    }
    return typeof h === "function" ? h(args) : h;
  }

  // Answers wait under their call's token until the bridge fetches them.
  const ready = new Map();
  function respond(id, token, ok, value) {
    // The native side rejects only with strings; a test that rejects with
    // anything else (an Error standing for a failed module load) gets it
    // through settle, the one way such a value can reach the page.
    if (!token || (!ok && typeof value !== "string")) {
      scope.__VELLORIN_IPC__.settle(id, ok, value);
      return;
    }
    const body = ok ? JSON.stringify(value === undefined ? null : value) : JSON.stringify(value);
    ready.set(token, { status: ok ? 200 : 400, body });
    scope.__VELLORIN_IPC__.answered(id);
  }

  const scope = {
    crypto: globalThis.crypto,
    webkit: {
      messageHandlers: {
        vellorin: {
          postMessage(text) {
            const { id, cmd, args, answer: token } = JSON.parse(text);
            calls.push({ cmd, args });
            Promise.resolve()
              .then(() => answer(cmd, args))
              .then(
                (value) => respond(id, token, true, value),
                (err) => respond(id, token, false, err),
              );
          },
        },
      },
    },
    async fetch(address, init) {
      requests.push({ address, init });
      const token = String(address).slice(PICKUP_ADDRESS.length);
      const found = ready.get(token);
      ready.delete(token);
      if (!found) return new Response("", { status: 404 });
      const headers = { "Content-Type": "application/octet-stream", "X-Vellorin-Answer": "json" };
      return new Response(found.body, { status: found.status, headers });
    },
  };
  const bridge = load_bridge(scope, answers === null ? { pickup: null } : { pickup: PICKUP_ADDRESS, answers });
  // The page finds the bridge where the injection puts it; the handler ids
  // it hands out are tracked, so tests can see that a page let go of them.
  // Unlike the injected one this object can be changed, so a test can make
  // one command fail.
  win.__VELLORIN_IPC__ = {
    ...bridge,
    registerCallback(fn) {
      const id = bridge.registerCallback(fn);
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
      bridge.unregisterCallback(id);
    },
  };

  return {
    calls,
    listeners,
    callbacks,
    requests,
    of: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    // Delivers a drag event the way the native side does.
    drag(type, paths) {
      const name = { enter: "drag-enter", over: "drag-over", drop: "drag-drop", leave: "drag-leave" }[type];
      const event = `vellorin://${name}`;
      const payload = { type, position: { x: 10, y: 20 } };
      if (paths !== undefined) payload.paths = paths;
      for (const l of listeners.filter((x) => x.event === event)) {
        win.__VELLORIN_IPC__.callback(l.handler, { event, id: l.eventId, payload });
      }
    },
  };
}

export function remove_fake_ipc(win) {
  delete win.__VELLORIN_IPC__;
}

export function counting_loaders() {
  const loads = { core: 0, dialog: 0, webview: 0 };
  const loaders = Object.fromEntries(
    Object.entries(BRIDGE_LOADERS).map(([name, load]) => [
      name,
      () => {
        loads[name] += 1;
        return load();
      },
    ]),
  );
  return { loads, loaders };
}

export async function boot({ win = window, page = manifest, fetch, sleep = async () => {} } = {}) {
  win.document.body.innerHTML = '<div id="app"></div>';
  win.document.documentElement.removeAttribute("style");
  if (fetch) win.fetch = fetch;
  const { loads, loaders } = counting_loaders();
  const log = { log: vi.fn(), warn: vi.fn() };
  const platform = track(create_platform({ win, loaders, manifest: page, log, sleep }));
  const app = create_app({ win, manifest: page, platform, log });
  await app.start();
  return { app, loads, log, $: (sel) => win.document.querySelector(sel), $$: (sel) => [...win.document.querySelectorAll(sel)] };
}

// Operations of the page booted last that are still in flight (module loads,
// invocations, fetches).
let inFlight = 0;

function track(platform) {
  inFlight = 0;
  const tracked = { ...platform };
  for (const [name, op] of Object.entries(platform)) {
    if (name === "present") continue;
    tracked[name] = (...args) => {
      inFlight += 1;
      return Promise.resolve()
        .then(() => op(...args))
        .finally(() => {
          inFlight -= 1;
        });
    };
  }
  return tracked;
}

// Waits until no operation of the page has been in flight for a few turns of
// the event loop, so that every continuation has run and rendered.
export async function settle() {
  const tick = () => new Promise((r) => setTimeout(r, 0));
  const deadline = Date.now() + 10000;
  for (let quiet = 0; quiet < 5 && Date.now() < deadline; ) {
    await tick();
    quiet = inFlight === 0 ? quiet + 1 : 0;
  }
}
