import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, isDesktop, transformCallback } from "../src/bridge/core.js";
import { open } from "../src/bridge/dialog/index.js";
import { getCurrentWebview } from "../src/bridge/webview.js";
import { install_fake_ipc, remove_fake_ipc } from "./helpers.js";

afterEach(() => {
  vi.unstubAllGlobals();
  remove_fake_ipc(window);
});

describe("the page bridge", () => {
  it("tests for the native side's global and passes invocations through it", async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke("run_vellor")).rejects.toThrow();
    const ipc = install_fake_ipc(window, { echo: (args) => args, fail: () => { throw "Command fail not found"; } });
    expect(isDesktop()).toBe(true);
    await expect(invoke("echo", { a: 1 })).resolves.toEqual({ a: 1 });
    await expect(invoke("echo")).resolves.toEqual({});
    await expect(invoke("fail")).rejects.toBe("Command fail not found");
    expect(ipc.calls.map((c) => c.cmd)).toEqual(["echo", "echo", "fail"]);
    const seen = [];
    const id = transformCallback((e) => seen.push(e));
    window.__VELLORIN_IPC__.callback(id, { x: 1 });
    expect(seen).toEqual([{ x: 1 }]);
  });

  it("opens the native dialog with its options and answers the path or null", async () => {
    const ipc = install_fake_ipc(window, { "plugin:dialog|open": ["/a.one", null] });
    await expect(open({ directory: true, multiple: false })).resolves.toBe("/a.one");
    await expect(open()).resolves.toBeNull();
    expect(ipc.of("plugin:dialog|open")).toEqual([{ options: { directory: true, multiple: false } }, { options: {} }]);
  });

  it("subscribes the current web view to the four drag events and unsubscribes all of them", async () => {
    const ipc = install_fake_ipc(window);
    const webview = getCurrentWebview();
    expect(webview.label).toBe("main");
    const events = [];
    const unlisten = await webview.onDragDropEvent((e) => events.push(e));
    const listens = ipc.of("plugin:event|listen");
    expect(listens.map((a) => a.event)).toEqual([
      "vellorin://drag-enter",
      "vellorin://drag-over",
      "vellorin://drag-drop",
      "vellorin://drag-leave",
    ]);
    expect(listens.every((a) => a.target.kind === "Webview" && a.target.label === "main" && typeof a.handler === "number")).toBe(true);

    ipc.drag("drop", ["/full/path/Work.one"]);
    expect(events).toEqual([
      { event: "vellorin://drag-drop", id: 42, payload: { type: "drop", paths: ["/full/path/Work.one"], position: { x: 10, y: 20 } } },
    ]);

    await unlisten();
    expect(ipc.of("plugin:event|unlisten")).toEqual([
      { event: "vellorin://drag-enter", eventId: 40 },
      { event: "vellorin://drag-over", eventId: 41 },
      { event: "vellorin://drag-drop", eventId: 42 },
      { event: "vellorin://drag-leave", eventId: 43 },
    ]);
    expect(ipc.listeners).toEqual([]);
    expect(ipc.callbacks.size).toBe(0);
  });

  // `window` is the window proxy: once the next document of the view has
  // committed it leads to that document's globals, while code of the page
  // that was replaced may still run (a subscription whose call failed on the
  // way out takes itself back). Stubbing `window` here stands for that.
  it("keeps a replaced page's late calls on its own bridge, away from the next page's", async () => {
    const ipc = install_fake_ipc(window);
    const own = window.__VELLORIN_IPC__;
    const next = {};
    const nextIpc = install_fake_ipc(next);
    const nextPageHears = [];
    const nextHandler = next.__VELLORIN_IPC__.registerCallback((e) => nextPageHears.push(e));

    const listen = own.invoke;
    own.invoke = (cmd, args) => {
      if (cmd === "plugin:event|listen" && args.event === "vellorin://drag-over") {
        // The next document commits while this call is out, and the call
        // fails as the old page's loads are cut off.
        vi.stubGlobal("window", next);
        return Promise.reject("internal: the answer did not reach the page: TypeError: Load failed");
      }
      return listen(cmd, args);
    };
    await expect(getCurrentWebview().onDragDropEvent(() => {})).rejects.toMatch(/Load failed/);

    // The old page took back what it had, on its own bridge.
    expect(ipc.of("plugin:event|unlisten")).toEqual([{ event: "vellorin://drag-enter", eventId: 40 }]);
    expect(ipc.callbacks.size).toBe(0);
    // The next page's bridge heard nothing of it and kept its handler.
    expect(nextIpc.calls).toEqual([]);
    expect([...nextIpc.callbacks.keys()]).toEqual([nextHandler]);
    next.__VELLORIN_IPC__.callback(nextHandler, { event: "vellorin://drag-drop", id: 1, payload: {} });
    expect(nextPageHears).toHaveLength(1);
  });
});
