// A stand-in for the native side of the window's IPC, and a page booted on it.
import { vi } from "vitest";
import manifest from "virtual:product-manifest";
import { create_app } from "../src/app.js";
import { BRIDGE_LOADERS, create_platform } from "../src/platform.js";

// handlers: command → function(args) returning the answer, or throwing the
// rejection value; or an array of such answers/functions taken in turn.
export function install_fake_ipc(win, handlers = {}) {
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  let nextCallback = 1;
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

  win.__VELLORIN_IPC__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      try {
        return Promise.resolve(answer(cmd, args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    callback(handlerId, event) {
      callbacks.get(handlerId)?.(event);
    },
  };

  return {
    calls,
    listeners,
    callbacks,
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
