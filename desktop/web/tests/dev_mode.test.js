import { afterEach, describe, expect, it, vi } from "vitest";
import manifest from "virtual:product-manifest";
import { boot, remove_fake_ipc, settle } from "./helpers.js";

afterEach(() => {
  remove_fake_ipc(window);
  delete window.fetch;
});

const no_server = () => Promise.reject(new TypeError("Failed to fetch"));

function json(body, status = 200) {
  return Promise.resolve(new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } }));
}

async function click(el) {
  el.click();
  await settle();
}

describe("outside the desktop shell", () => {
  it("simulates every operation when no development server answers", async () => {
    const sleep = vi.fn(async () => {});
    window.confirm = vi.fn(() => true);
    const { app, $, log, loads } = await boot({ fetch: vi.fn(no_server), sleep });
    await click($("#dropzone"));
    expect(app.state.inputPath).toBe("/Users/you/Documents/Example.one");
    await click($("#scan-btn"));
    expect(sleep).toHaveBeenCalledWith(700);
    expect(app.state.phase).toBe("preview");
    expect(app.state.preview.integrity).toEqual(["Simulated preview — no real file was read."]);
    expect($("p.headline").textContent).toMatch(/^Read “Example\.one”: 3 pages, \d+ characters of note text, 0 attachments\.$/);
    expect(app.state.preview.artefactPaths).toEqual(["(preview)/index.html"]);
    await click($("#export-btn"));
    expect(app.state).toMatchObject({ phase: "done", exportDir: "/Users/you/Desktop/Recovered" });
    await click($("#reveal-btn"));
    expect(log.log).toHaveBeenCalledWith("[preview] would reveal:", "/Users/you/Desktop/Recovered");
    expect($("footer").textContent).toContain("Development preview — running in a browser, not the packaged desktop app.");
    expect(loads).toEqual({ core: 0, dialog: 0, webview: 0 });
  });

  it.each([
    [{ acceptedExtensions: [".onetoc2", "one"] }, "/Users/you/Documents/Example.onetoc2"],
    [{ acceptedExtensions: [] }, "/Users/you/Documents/Example.file"],
  ])("names the simulated input after the first accepted extension", async (change, path) => {
    const { app, $ } = await boot({ page: { ...manifest, ...change }, fetch: vi.fn(no_server) });
    await click($("#dropzone"));
    expect(app.state.inputPath).toBe(path);
  });

  it("uses the development server's endpoints when /__vellor/ping answers", async () => {
    const requests = [];
    const thumbs = [{ name: "a.png", dataUrl: "data:image/jpeg;base64,AA", width: 2, height: 1 }];
    const report = JSON.stringify({ source_path: "/s/Sample.one", page_count: 1, recovered_char_count: 3, attachments: [{ file_name: "a.png", inline_image: true }] });
    const fetch = vi.fn(async (url, init = {}) => {
      requests.push([url, init.method ?? "GET", init.body]);
      switch (url.split("?")[0]) {
        case "/__vellor/ping":
          return json({ ok: true });
        case "/__vellor/sample":
          return json({ samplePath: "/s/Sample.one" });
        case "/__vellor/run":
          return JSON.parse(init.body).phase === "preview"
            ? json({ exitCode: 0, reportJson: report, stderr: "", stdout: "", exportDir: "/s/exports/" })
            : new Response("export exploded", { status: 500 });
        case "/__vellor/thumbs":
          return json({ thumbs });
        case "/__vellor/export-dir":
          return json({ exportDir: "/s/out" });
        case "/__vellor/stage-drop":
          return json({ path: "/s/staged/Dropped.one" });
      }
      return new Response("", { status: 404 });
    });
    const { app, $ } = await boot({ fetch });

    const drop = new Event("drop", { bubbles: true, cancelable: true });
    const file = { name: "My Notes.one", arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer };
    Object.defineProperty(drop, "dataTransfer", { value: { files: [file], dropEffect: "none" } });
    $("#dropzone").dispatchEvent(drop);
    await settle();
    expect(app.state.inputPath).toBe("/s/staged/Dropped.one");
    const staged = requests.find(([url]) => url.startsWith("/__vellor/stage-drop"));
    expect(staged[0]).toBe("/__vellor/stage-drop?name=My%20Notes.one");
    expect(staged[1]).toBe("POST");
    expect(new Uint8Array(staged[2])).toEqual(new Uint8Array([1, 2, 3]));

    await click($("#dropzone"));
    expect(app.state.inputPath).toBe("/s/Sample.one");
    await click($("#scan-btn"));
    expect(app.state.phase).toBe("preview");
    const run = requests.find(([url]) => url === "/__vellor/run");
    expect(JSON.parse(run[2])).toEqual({ phase: "preview", inputPath: "/s/Sample.one", exportDir: null });
    const thumbRequest = requests.find(([url]) => url === "/__vellor/thumbs");
    expect(JSON.parse(thumbRequest[2])).toEqual({ paths: ["/s/exports/attachments/a.png"], maxEdge: 240 });
    expect($(".proof-gallery img").alt).toBe("Picture 1 of 1 recovered from your notes");

    await click($("#export-btn"));
    expect(app.state.phase).toBe("error");
    expect($(".friendly-error p").textContent).toBe("In plain terms: the export couldn't run (Dev bridge run failed: export exploded).");
  });

  it("takes a dropped file's bare name when no development server answers", async () => {
    const { app, $ } = await boot({ fetch: vi.fn(no_server) });
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { files: [new File(["x"], "Work.one")] } });
    $("#dropzone").dispatchEvent(drop);
    await settle();
    expect(app.state).toMatchObject({ phase: "chosen", inputPath: "Work.one", dropMessage: null });
  });
});
