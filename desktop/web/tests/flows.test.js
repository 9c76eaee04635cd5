import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import manifest from "virtual:product-manifest";
import { initial_state } from "../src/app.js";
import { build_preview_model } from "../src/preview_model.js";
import { ENGINE, could_not_open } from "./engine_texts.js";
import { boot, install_fake_ipc, remove_fake_ipc, settle } from "./helpers.js";

const STAGING = "/home/me/.local/share/com.brantwick.vellorin/preview-staging/exports";
const REFUSAL =
  "That folder already has something in it (for example “notes.txt”), and saving here would write over files with the same names. Nothing has been changed. Choose an empty folder — a brand-new one is perfect — or confirm you're happy to write into this one.";
const DIALOG_OPTIONS = { multiple: false, directory: false, filters: [{ name: "Supported files", extensions: ["one", "onetoc2"] }] };
// The export chooser opens in the chosen section's folder.
const FOLDER_OPTIONS = { directory: true, multiple: false, defaultPath: "/home/me" };

function report({ pictures = 0, pageCount = 2 } = {}) {
  const attachments = Array.from({ length: pictures }, (_, i) => ({
    file_name: `image-${i + 1}.${["png", "JPG", "gif"][i % 3]}`,
    kind: "image",
    size: 1000,
    sha256: "",
    inline_image: true,
    written_as: "preview-thumbnail",
    written_bytes: 500,
  }));
  attachments.push({ file_name: "notes.pdf", kind: "PDF document", size: 5, inline_image: false, written_as: "not-written" });
  return JSON.stringify({
    source_path: "/home/me/Work.one",
    parser_status: "Read a OneNote section",
    file_kind: "OneNote section",
    page_count: pageCount,
    objects_seen: 9,
    has_password_protected_content: false,
    recovered_char_count: 20,
    pages: [{ index: 1, title: "One", text: "hello" }],
    attachments,
    catalogued_objects: [],
    limitations: [],
  });
}

function run_response(fields = {}) {
  return {
    exitCode: 0,
    reportJson: report(),
    stderr: "",
    stdout: "",
    exportDir: STAGING,
    integrity: { algorithm: "SHA-256", before: "f".repeat(64), after: "f".repeat(64), verified: true },
    ...fields,
  };
}

function thumb(name) {
  return { sourcePath: `${STAGING}/attachments/${name}`, name, dataUrl: "data:image/jpeg;base64,/9j/", width: 240, height: 120 };
}

function drag_event(type, files) {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  const dataTransfer = { dropEffect: "move", files: files ?? [] };
  Object.defineProperty(ev, "dataTransfer", { value: dataTransfer });
  return ev;
}

async function click(el) {
  el.click();
  await settle();
}

// Boots the page inside the fake shell and walks it to the preview screen.
async function at_preview(handlers) {
  const ipc = install_fake_ipc(window, {
    "plugin:dialog|open": ["/home/me/Work.one"],
    run_vellor: [run_response()],
    ...handlers,
  });
  const page = await boot();
  await click(page.$("#dropzone"));
  await click(page.$("#scan-btn"));
  return { ipc, ...page };
}

beforeEach(() => remove_fake_ipc(window));
afterEach(() => remove_fake_ipc(window));

describe("choosing an input", () => {
  it("takes the dialog's path; a cancel or a failed dialog changes nothing", async () => {
    const ipc = install_fake_ipc(window, {
      "plugin:dialog|open": [
        "/home/me/Work.one",
        null,
        () => {
          throw "Command plugin:dialog|open not allowed by ACL";
        },
      ],
    });
    const { app, $ } = await boot();
    await click($("#dropzone"));
    expect(ipc.of("plugin:dialog|open")).toEqual([{ options: DIALOG_OPTIONS }]);
    expect(app.state).toMatchObject({ phase: "chosen", inputPath: "/home/me/Work.one", dropMessage: null });
    expect($("#dropzone .chosen").textContent).toBe("/home/me/Work.one");
    // Focus goes on to the next step, not back to the zone.
    expect(document.activeElement).not.toBe($("#dropzone"));
    expect(document.activeElement).toBe($("#scan-btn"));

    await click($("#dropzone"));
    await click($("#dropzone"));
    expect(ipc.of("plugin:dialog|open")).toHaveLength(3);
    expect(app.state).toMatchObject({ phase: "chosen", inputPath: "/home/me/Work.one", dropMessage: null });
    expect($("#drop-msg").textContent).toBe("");
  });

  it("opens the dialog from the keyboard with Enter or space, suppressing their default", async () => {
    const ipc = install_fake_ipc(window, { "plugin:dialog|open": [null, null] });
    const { $ } = await boot();
    // One key at a time: a dialog that is still open ignores the next press.
    const keys = [];
    for (const key of ["Enter", " ", "a", "Tab"]) {
      const ev = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      $("#dropzone").dispatchEvent(ev);
      keys.push(ev.defaultPrevented);
      await settle();
    }
    expect(keys).toEqual([true, true, false, false]);
    expect(ipc.of("plugin:dialog|open")).toHaveLength(2);
  });

  it("binds exactly one handler of each kind after any number of renders", async () => {
    const ipc = install_fake_ipc(window, { "plugin:dialog|open": ["/a/Work.one", null], run_vellor: [run_response()] });
    const { app, $ } = await boot();
    await click($("#dropzone"));
    app.render();
    app.render();
    $("#dropzone").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await settle();
    expect(ipc.of("plugin:dialog|open")).toHaveLength(2);
    app.render();
    await click($("#scan-btn"));
    expect(ipc.of("run_vellor")).toHaveLength(1);
  });

  it("takes native drops with full paths, highlighting the zone while dragging", async () => {
    const ipc = install_fake_ipc(window);
    const { app, $ } = await boot();
    expect(ipc.listeners.map((l) => l.event)).toEqual([
      "vellorin://drag-enter",
      "vellorin://drag-over",
      "vellorin://drag-drop",
      "vellorin://drag-leave",
    ]);
    ipc.drag("enter", ["/x/a.txt"]);
    expect($("#dropzone").classList.contains("drag-over")).toBe(true);
    expect($("#dropzone").getAttribute("aria-dropeffect")).toBe("copy");
    ipc.drag("leave");
    expect($("#dropzone").classList.contains("drag-over")).toBe(false);
    expect($("#dropzone").hasAttribute("aria-dropeffect")).toBe(false);
    ipc.drag("over");
    expect($("#dropzone").classList.contains("drag-over")).toBe(true);

    ipc.drag("drop", ["/x/a.txt", "/x/b.one", "/x/c.one"]);
    expect(app.state).toMatchObject({
      phase: "chosen",
      inputPath: "/x/b.one",
      dropMessage: { tone: "info", text: "You dropped 3 files — this one is the .one one, so that's the one being used: “b.one”." },
    });
    expect($("#dropzone").classList.contains("drag-over")).toBe(false);
    expect($("#drop-msg p").className).toBe("drop-msg info");
    expect(document.activeElement).toBe($("#dropzone"));

    ipc.drag("drop", ["/pictures/Photo.JPG"]);
    expect(app.state.inputPath).toBe("/x/b.one");
    expect($("#scan-btn").disabled).toBe(false);
    expect($("#drop-msg p.drop-msg.warn").textContent).toBe(
      "“Photo.JPG” is a .jpg file. Vellorin reads .one or .onetoc2 files — drop one of those and it'll open straight away.",
    );

    ipc.drag("drop", []);
    expect($("#drop-msg p").textContent).toBe(
      "Nothing came through with that drop. Vellorin reads .one or .onetoc2 files — try dragging one over again.",
    );
    ipc.drag("drop");
    expect(app.state.dropMessage.tone).toBe("warn");

    ipc.drag("drop", ["/x/Single.one"]);
    expect(app.state).toMatchObject({ inputPath: "/x/Single.one", dropMessage: null });
    expect($("#drop-msg").textContent).toBe("");
  });

  it("ignores native drops while a view without a drop zone is shown", async () => {
    const { app, ipc } = await at_preview();
    expect(app.state.phase).toBe("preview");
    ipc.drag("enter", ["/x/other.one"]);
    ipc.drag("drop", ["/x/other.one"]);
    expect(app.state).toMatchObject({ phase: "preview", inputPath: "/home/me/Work.one", dropMessage: null });
  });

  it("counts page-level enter and leave so inner elements do not drop the highlight", async () => {
    install_fake_ipc(window);
    const { app, $ } = await boot();
    const zone = $("#dropzone");
    const enter = drag_event("dragenter");
    zone.dispatchEvent(enter);
    zone.dispatchEvent(drag_event("dragenter"));
    const over = drag_event("dragover");
    zone.dispatchEvent(over);
    expect([enter.defaultPrevented, over.defaultPrevented, over.dataTransfer.dropEffect]).toEqual([true, true, "copy"]);
    zone.dispatchEvent(drag_event("dragleave"));
    expect(zone.classList.contains("drag-over")).toBe(true);
    zone.dispatchEvent(drag_event("dragleave"));
    expect(zone.classList.contains("drag-over")).toBe(false);
    zone.dispatchEvent(drag_event("dragleave")); // below zero resets to 0
    zone.dispatchEvent(drag_event("dragenter"));
    expect(zone.classList.contains("drag-over")).toBe(true);

    const drop = drag_event("drop", [new File(["x"], "a.txt"), new File(["y"], "Work.ONE")]);
    let reachedWindow = false;
    const spy = () => (reachedWindow = true);
    window.addEventListener("drop", spy);
    zone.dispatchEvent(drop);
    window.removeEventListener("drop", spy);
    await settle();
    expect(drop.defaultPrevented).toBe(true);
    expect(reachedWindow).toBe(false);
    expect(app.state).toMatchObject({
      phase: "chosen",
      inputPath: "Work.ONE",
      dropMessage: { tone: "info", text: "You dropped 2 files — this one is the .one one, so that's the one being used: “Work.ONE”." },
    });
    expect(document.activeElement).toBe($("#dropzone"));

    $("#dropzone").dispatchEvent(drag_event("drop", []));
    await settle();
    expect(app.state.dropMessage.text).toMatch(/^Nothing came through with that drop\./);
    expect(app.state.inputPath).toBe("Work.ONE");
  });

  it("guards the window against drops outside the zone", async () => {
    install_fake_ipc(window);
    const { app } = await boot();
    for (const type of ["dragover", "drop"]) {
      const ev = drag_event(type, [new File(["x"], "Work.one")]);
      document.body.dispatchEvent(ev);
      expect([type, ev.defaultPrevented, ev.dataTransfer.dropEffect]).toEqual([type, true, "none"]);
    }
    await settle();
    expect(app.state.phase).toBe("idle");
  });

  it("goes on with the dialog when the drop subscription fails", async () => {
    const ipc = install_fake_ipc(window, { "plugin:dialog|open": "/a/Work.one" });
    const listen = window.__VELLORIN_IPC__.invoke;
    window.__VELLORIN_IPC__.invoke = (cmd, args) =>
      cmd === "plugin:event|listen" && args.event === "vellorin://drag-drop"
        ? Promise.reject("Command plugin:event|listen not allowed by ACL")
        : listen(cmd, args);
    const { app, $, log } = await boot();
    expect(log.warn).toHaveBeenCalledTimes(1);
    expect(log.warn.mock.calls[0]).toContain("Command plugin:event|listen not allowed by ACL");
    // The half-made subscription was taken back.
    expect(ipc.listeners).toEqual([]);
    expect(ipc.callbacks.size).toBe(0);
    await click($("#dropzone"));
    expect(app.state.inputPath).toBe("/a/Work.one");
  });
});

describe("the preview run", () => {
  it("runs a preview, asks for at most maxShown pictures and numbers those received among all found", async () => {
    const pictures = ["image-1.png", "image-3.gif", "image-7.png"].map(thumb);
    const { app, ipc, $, $$, log } = await at_preview({
      run_vellor: [run_response({ reportJson: report({ pictures: 12 }) })],
      make_thumbnails: [pictures],
    });
    expect(ipc.of("run_vellor")).toEqual([
      { inputPath: "/home/me/Work.one", exportDir: null, phase: "preview", overwriteConfirmed: false },
    ]);
    const [request] = ipc.of("make_thumbnails");
    expect(request.maxEdge).toBe(240);
    expect(request.paths).toEqual(Array.from({ length: 8 }, (_, i) => `${STAGING}/attachments/image-${i + 1}.${["png", "JPG", "gif"][i % 3]}`));
    expect(app.state.phase).toBe("preview");
    expect(app.state.proof).toMatchObject({ thumbs: pictures, totalFound: 12 });
    expect($$(".proof-gallery img").map((img) => img.alt)).toEqual([
      "Picture 1 of 12 recovered from your notes",
      "Picture 2 of 12 recovered from your notes",
      "Picture 3 of 12 recovered from your notes",
    ]);
    expect($(".proof-thumb").getAttribute("style")).toBe("aspect-ratio: 240 / 120");
    expect(log.log).toHaveBeenCalledTimes(1);
    expect(log.log.mock.calls[0][0]).toMatch(/^\[preview\] visual proof: 3\/12 thumbnails in \d+ms$/);
    expect($(".integrity-card h2").textContent).toBe(
      "✓ Your original is untouched — checksum verified (SHA-256 ffffffffffff… identical before and after the scan).",
    );
  });

  it("asks for no pictures when the preview wrote none, and shows no gallery", async () => {
    const { app, ipc, $, log } = await at_preview({ run_vellor: [run_response({ reportJson: report({ pictures: 0 }) })] });
    expect(app.state.phase).toBe("preview");
    expect(ipc.of("make_thumbnails")).toEqual([]);
    expect(app.state.proof).toEqual({ thumbs: [], totalFound: 0, elapsedMs: 0 });
    expect($(".proof-block")).toBeNull();
    expect(log.log).not.toHaveBeenCalled();
  });

  it.each([
    ["rejects", () => {
      throw "Could not resolve the app folder: gone";
    }],
    ["answers nothing", []],
  ])("shows the preview without a gallery when make_thumbnails %s", async (_name, answer) => {
    const { app, $ } = await at_preview({
      run_vellor: [run_response({ reportJson: report({ pictures: 2 }) })],
      make_thumbnails: [answer],
    });
    expect(app.state.phase).toBe("preview");
    expect(app.state.proof.totalFound).toBe(2);
    expect($(".proof-block")).toBeNull();
  });

  it.each([
    ["null", null],
    ["a bare string", "data:image/jpeg;base64,/9j/"],
    ["a width that is text", { ...thumb("image-2.JPG"), width: `1"><b id=inj>w</b><x y="` }],
    ["a height that is missing", { ...thumb("image-2.JPG"), height: undefined }],
    ["a data URL that is no picture", { ...thumb("image-2.JPG"), dataUrl: `data:x" id="inj` }],
  ])("passes over a thumbnail record that is %s and shows the others", async (_name, bad) => {
    const { app, $, $$ } = await at_preview({
      run_vellor: [run_response({ reportJson: report({ pictures: 2 }) })],
      make_thumbnails: [[bad, thumb("image-1.png")]],
    });
    expect(app.state.phase).toBe("preview");
    expect(app.state.proof).toMatchObject({ thumbs: [thumb("image-1.png")], totalFound: 2 });
    expect($$(".proof-gallery img").map((img) => img.alt)).toEqual(["Picture 1 of 2 recovered from your notes"]);
    expect($("#inj")).toBeNull();
  });

  it("shows a readable preview even when the run's exit code is not 0", async () => {
    const { app, $ } = await at_preview({ run_vellor: [run_response({ exitCode: 3, stderr: "Something odd\n" })] });
    expect(app.state.phase).toBe("preview");
    expect($("p.headline").textContent).toBe("Read “Work.one”: 2 pages, 20 characters of note text, 1 attachment.");
  });

  it("shows the working card while the run is out", async () => {
    let finish;
    install_fake_ipc(window, {
      "plugin:dialog|open": ["/home/me/Work.one"],
      run_vellor: [() => new Promise((r) => (finish = r))],
    });
    const { app, $ } = await boot();
    await click($("#dropzone"));
    $("#scan-btn").click();
    await vi.waitFor(() => expect(finish).toBeTypeOf("function"));
    expect(app.state.phase).toBe("scanning");
    expect($(".step-label").textContent).toBe("Step 2 · Free preview");
    expect($("button")).toBeNull();
    finish(run_response());
    await settle();
    expect(app.state.phase).toBe("preview");
  });

  it("explains an unreadable file on the friendly card; its button starts over", async () => {
    const { app, $ } = await at_preview({
      run_vellor: [run_response({ exitCode: 3, reportJson: "", stdout: could_not_open(ENGINE.storeTooSmall) })],
    });
    expect(app.state.phase).toBe("error");
    expect($(".friendly-error p").textContent).toBe(
      "This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive.",
    );
    await click($("#reset-btn"));
    expect(app.state).toEqual({
      phase: "idle",
      inputPath: null,
      preview: null,
      proof: null,
      exportDir: null,
      errorMessage: null,
      dropMessage: null,
    });
  });

  it.each([
    ["a string", "Command run_vellor not found", "Command run_vellor not found"],
    ["an error object", new Error("Failed to fetch dynamically imported module"), "Failed to fetch dynamically imported module"],
  ])("turns a rejection with %s into the generic error card", async (_name, rejection, reason) => {
    const { app, $ } = await at_preview({
      run_vellor: [
        () => {
          throw rejection;
        },
      ],
    });
    expect(app.state).toMatchObject({ phase: "error", preview: null });
    expect($(".friendly-error p").textContent).toBe(`In plain terms: the vellor tool couldn't start (${reason}).`);
    expect($("#reset-btn").textContent).toBe("Start over");
  });
});

describe("export", () => {
  it("exports into the chosen folder, reaches the done card and reveals the exact folder", async () => {
    const folder = "/home/me/Recovered notes/";
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", folder],
      run_vellor: [run_response(), run_response({ exportDir: folder })],
      reveal_in_folder: [null, () => {
        throw "That folder no longer exists.";
      }],
    });
    await click($("#export-btn"));
    expect(ipc.of("plugin:dialog|open")[1]).toEqual({ options: FOLDER_OPTIONS });
    expect(ipc.of("run_vellor")[1]).toEqual({ inputPath: "/home/me/Work.one", exportDir: folder, phase: "export", overwriteConfirmed: false });
    expect(app.state).toMatchObject({ phase: "done", exportDir: folder });
    expect($("main strong").textContent).toBe(folder);
    expect(app.state.preview.ok).toBe(true); // an export keeps the preview model

    await click($("#reveal-btn"));
    await click($("#reveal-btn"));
    expect(ipc.of("reveal_in_folder")).toEqual([{ path: folder }, { path: folder }]);
    expect(app.state.phase).toBe("done");

    await click($("#reset-btn"));
    expect(app.state.phase).toBe("idle");
    expect($("#dropzone .chosen")).toBeNull();
  });

  it("stays on the preview screen when no folder is chosen", async () => {
    const { app, ipc, $ } = await at_preview({ "plugin:dialog|open": ["/home/me/Work.one", null] });
    await click($("#export-btn"));
    expect(app.state.phase).toBe("preview");
    expect(ipc.of("run_vellor")).toHaveLength(1);
  });

  it.each([
    ["the first non-blank stderr line, untrimmed", { stderr: "\n  \t\n  Export failed: could not write page 3  \nsecond line\n", stdout: "Pages: 3" }, "  Export failed: could not write page 3  "],
    [
      "the output summary without its banner",
      { stderr: " \n", stdout: "OneNote .one Notebook Vellor\n============================\n  Pages recovered: 3  \n\n=====\nNo file was written.\n" },
      "Pages recovered: 3 No file was written.",
    ],
    ["the fallback text", { stderr: "", stdout: "OneNote .one Notebook Vellor\n============================\n" }, "The export run didn't finish cleanly."],
  ])("shows %s for a non-zero exit code", async (_name, fields, shown) => {
    const { app, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", "/out"],
      run_vellor: [run_response(), run_response({ exitCode: 4, ...fields })],
    });
    await click($("#export-btn"));
    expect(app.state).toMatchObject({ phase: "error", errorMessage: shown, exportDir: null });
    expect($(".friendly-error p").textContent).toBe(shown);
    expect($("#reset-btn").textContent).toBe("Start over");
  });

  it("asks before writing into a folder that holds something; yes runs it confirmed", async () => {
    let phaseWhileAsking;
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", "/full"],
      run_vellor: [
        run_response(),
        () => {
          throw REFUSAL;
        },
        run_response({ exportDir: "/full" }),
      ],
      "plugin:dialog|message": () => {
        phaseWhileAsking = app.state.phase;
        return "Yes";
      },
    });
    await click($("#export-btn"));
    expect(phaseWhileAsking).toBe("preview");
    expect(ipc.of("plugin:dialog|message")).toEqual([
      { message: `${REFUSAL}\n\nSave into this folder anyway?`, title: "Vellorin", kind: "warning", buttons: "YesNo" },
    ]);
    expect(ipc.of("run_vellor").slice(1)).toEqual([
      { inputPath: "/home/me/Work.one", exportDir: "/full", phase: "export", overwriteConfirmed: false },
      { inputPath: "/home/me/Work.one", exportDir: "/full", phase: "export", overwriteConfirmed: true },
    ]);
    expect(app.state).toMatchObject({ phase: "done", exportDir: "/full" });
  });

  it("answered no, opens the folder dialog again and exports there unconfirmed", async () => {
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", "/full", "/empty"],
      run_vellor: [
        run_response(),
        () => {
          throw REFUSAL;
        },
        run_response({ exportDir: "/empty" }),
      ],
      "plugin:dialog|message": ["No"],
    });
    await click($("#export-btn"));
    expect(ipc.of("plugin:dialog|open").slice(1)).toEqual([{ options: FOLDER_OPTIONS }, { options: FOLDER_OPTIONS }]);
    expect(ipc.of("run_vellor").slice(1).map((a) => [a.exportDir, a.overwriteConfirmed])).toEqual([
      ["/full", false],
      ["/empty", false],
    ]);
    expect(app.state).toMatchObject({ phase: "done", exportDir: "/empty" });
  });

  it("answered no and then cancelled, stays on the preview screen", async () => {
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", "/full", null],
      run_vellor: [
        run_response(),
        () => {
          throw REFUSAL;
        },
      ],
      "plugin:dialog|message": ["No"],
    });
    await click($("#export-btn"));
    expect(app.state.phase).toBe("preview");
    expect(ipc.of("run_vellor")).toHaveLength(2);
    expect($("#export-btn")).not.toBeNull();
  });

  it.each([
    ["another refusal", false, "Could not prepare the working folder: Permission denied (os error 13)"],
    ["the folder refusal after the user already agreed", true, REFUSAL],
  ])("shows %s on the generic error card", async (_name, confirmed, rejection) => {
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", "/out"],
      run_vellor: [
        run_response(),
        ...(confirmed
          ? [
              () => {
                throw REFUSAL;
              },
            ]
          : []),
        () => {
          throw rejection;
        },
      ],
      "plugin:dialog|message": ["Yes"],
    });
    await click($("#export-btn"));
    expect(ipc.of("plugin:dialog|message")).toHaveLength(confirmed ? 1 : 0);
    expect(app.state.phase).toBe("error");
    expect($(".friendly-error p").textContent).toBe(`In plain terms: the export couldn't run (${rejection}).`);
  });

  it("resets from either Preview another file button on the preview screen", async () => {
    for (const index of [0, 1]) {
      const { app, $$ } = await at_preview();
      const buttons = $$("#reset-btn");
      expect(buttons.map((b) => b.textContent)).toEqual(["Preview another file", "Preview another file"]);
      await click(buttons[index]);
      expect(app.state).toMatchObject({ phase: "idle", inputPath: null, preview: null, proof: null });
      expect($$("#dropzone .chosen")).toEqual([]);
      remove_fake_ipc(window);
    }
  });
});

describe("one thing at a time", () => {
  // Turns of the event loop; settle() would wait for the held answer.
  async function ticks() {
    for (let i = 0; i < 10; i += 1) await new Promise((r) => setTimeout(r, 0));
  }

  // A handler that answers only when the test says so.
  function held() {
    const h = { calls: 0 };
    h.answer = (...args) => {
      h.calls += 1;
      return new Promise((resolve) => (h.release = resolve));
    };
    return h;
  }

  it.each([
    ["the drop zone while the file dialog is open", "#dropzone", "/home/me/Other.one"],
    ["the export button while the folder dialog is open", "#export-btn", "/out"],
  ])("ignores a second click on %s", async (_name, selector, chosen) => {
    const dialog = held();
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", dialog.answer],
      run_vellor: [run_response(), run_response({ exportDir: "/out" })],
    });
    if (selector === "#dropzone") {
      await click($("#reset-btn"));
      ipc.calls.length = 0;
    }
    const target = $(selector);
    target.click();
    await ticks();
    target.click();
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await ticks();
    expect(dialog.calls).toBe(1);
    dialog.release(chosen);
    await settle();
    const runs = ipc.of("run_vellor").filter((a) => a.phase === "export");
    if (selector === "#dropzone") {
      expect(app.state).toMatchObject({ phase: "chosen", inputPath: chosen });
    } else {
      expect(runs).toHaveLength(1);
      expect(app.state).toMatchObject({ phase: "done", exportDir: "/out" });
    }
    expect(ipc.of("plugin:dialog|open").length).toBe(selector === "#dropzone" ? 1 : 2);
  });

  it("ignores the scan button pressed twice before the first press has rendered", async () => {
    const ipc = install_fake_ipc(window, { "plugin:dialog|open": ["/home/me/Work.one"], run_vellor: [run_response()] });
    const { app, $ } = await boot();
    await click($("#dropzone"));
    const scan = $("#scan-btn");
    scan.click();
    scan.click();
    await settle();
    expect(ipc.of("run_vellor")).toHaveLength(1);
    expect(app.state.phase).toBe("preview");
  });

  it("opens no folder dialog while the overwrite question is waiting", async () => {
    const question = held();
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", "/full"],
      run_vellor: [
        run_response(),
        () => {
          throw REFUSAL;
        },
        run_response({ exportDir: "/full" }),
      ],
      "plugin:dialog|message": question.answer,
    });
    $("#export-btn").click();
    await vi.waitFor(() => expect(question.calls).toBe(1));
    expect(app.state.phase).toBe("preview");
    $("#export-btn").click();
    await ticks();
    expect(ipc.of("plugin:dialog|open")).toHaveLength(2);
    question.release("Yes");
    await settle();
    expect(ipc.of("run_vellor").map((a) => a.overwriteConfirmed)).toEqual([false, false, true]);
    expect(app.state).toMatchObject({ phase: "done", exportDir: "/full" });
  });

  it("shows a refused overwrite question on the generic error card, and runs nothing", async () => {
    const { app, ipc, $ } = await at_preview({
      "plugin:dialog|open": ["/home/me/Work.one", "/full"],
      run_vellor: [
        run_response(),
        () => {
          throw REFUSAL;
        },
      ],
      "plugin:dialog|message": () => {
        throw "Command plugin:dialog|message not allowed by ACL";
      },
    });
    await click($("#export-btn"));
    expect(ipc.of("run_vellor")).toHaveLength(2);
    expect(app.state.phase).toBe("error");
    expect($(".friendly-error p").textContent).toBe(
      "In plain terms: the export couldn't run (Command plugin:dialog|message not allowed by ACL).",
    );
    expect($("#reset-btn").textContent).toBe("Start over");
  });
});

describe("the state", () => {
  // Something other than the initial value for every field.
  const FILLED = {
    inputPath: "/home/me/Work.one",
    proof: { thumbs: [thumb("a.png")], totalFound: 1, elapsedMs: 2 },
    exportDir: "/out",
    errorMessage: "it broke",
    dropMessage: { tone: "warn", text: "not that one" },
  };

  it.each([
    ["preview", 0, { phase: "preview" }],
    ["preview", 1, { phase: "preview" }],
    ["done", 0, { phase: "done" }],
    ["error, generic form", 0, { phase: "error", preview: null }],
    ["error, friendly form", 0, { phase: "error", unreadable: true }],
  ])("the %s view's reset button %i gives back the initial state", async (_name, index, { unreadable, ...fields }) => {
    const { app, $$ } = await boot();
    const preview = build_preview_model(manifest, unreadable ? { reportJson: "" } : run_response());
    Object.assign(app.state, FILLED, { preview }, fields);
    for (const key of Object.keys(initial_state()).filter((k) => !(k in fields) || k === "phase")) {
      expect([key, app.state[key]]).not.toEqual([key, initial_state()[key]]);
    }
    app.render();
    $$("#reset-btn")[index].focus();
    await click($$("#reset-btn")[index]);
    expect(app.state).toEqual(initial_state());
    // The button is gone with its view: focus goes to choosing a file.
    expect(document.activeElement).toBe(document.getElementById("dropzone"));
  });

  it("a dialog choice clears the warning of a refused drop", async () => {
    const ipc = install_fake_ipc(window, { "plugin:dialog|open": ["/home/me/Work.one"] });
    const { app, $ } = await boot();
    ipc.drag("drop", ["/pictures/Photo.JPG"]);
    expect(app.state.dropMessage.tone).toBe("warn");
    await click($("#dropzone"));
    expect(app.state).toMatchObject({ phase: "chosen", inputPath: "/home/me/Work.one", dropMessage: null });
    expect($("#drop-msg").textContent).toBe("");
  });

  it("a preview run drops the pictures of the one before", async () => {
    let finish;
    install_fake_ipc(window, {
      "plugin:dialog|open": ["/home/me/Work.one"],
      run_vellor: [() => new Promise((r) => (finish = r))],
    });
    const { app, $ } = await boot();
    await click($("#dropzone"));
    app.state.proof = FILLED.proof;
    $("#scan-btn").click();
    await vi.waitFor(() => expect(finish).toBeTypeOf("function"));
    expect(app.state.proof).toBeNull();
    finish(run_response({ reportJson: "" }));
    await settle();
    expect(app.state).toMatchObject({ phase: "error", proof: null });
  });
});

describe("the bridge pieces", () => {
  it("are loaded lazily, each once, however often they are used", async () => {
    const ipc = install_fake_ipc(window, {
      "plugin:dialog|open": ["/home/me/Work.one", "/full", "/out", "/home/me/Other.one"],
      run_vellor: [
        run_response(),
        () => {
          throw REFUSAL;
        },
        run_response(),
        run_response(),
      ],
      make_thumbnails: [[]],
      "plugin:dialog|message": ["No"],
      reveal_in_folder: null,
    });
    const { app, loads, $ } = await boot();
    expect(loads).toEqual({ core: 0, dialog: 0, webview: 1 });
    await click($("#dropzone"));
    expect(loads).toEqual({ core: 0, dialog: 1, webview: 1 });
    await click($("#scan-btn"));
    await click($("#export-btn"));
    await click($("#reveal-btn"));
    await click($("#reset-btn"));
    await click($("#dropzone"));
    await click($("#scan-btn"));
    expect(app.state.phase).toBe("preview");
    expect(ipc.calls.length).toBeGreaterThan(10);
    expect(loads).toEqual({ core: 1, dialog: 1, webview: 1 });
  });
});

describe("a page started again after the view's process died", () => {
  const NOTICE = "Sorry — the view stopped unexpectedly, so I’ve started it again. Your original file hasn’t been touched.";
  afterEach(() => window.history.replaceState(null, "", window.location.pathname));

  it.each([
    ["#restarted", NOTICE],
    ["", ""],
    ["#other", ""],
  ])("with the fragment %j says %j under an empty drop zone", async (fragment, said) => {
    install_fake_ipc(window, {});
    window.history.replaceState(null, "", window.location.pathname + fragment);
    const { app, $ } = await boot();
    expect(app.state.phase).toBe("idle");
    expect($("#drop-msg").textContent).toBe(said);
    expect($("#dropzone .chosen")).toBeNull();
  });

  it("drops the notice once a file is chosen", async () => {
    install_fake_ipc(window, { "plugin:dialog|open": ["/home/me/Work.one"] });
    window.history.replaceState(null, "", window.location.pathname + "#restarted");
    const { app, $ } = await boot();
    await click($("#dropzone"));
    expect(app.state).toMatchObject({ phase: "chosen", dropMessage: null });
    expect($("#drop-msg").textContent).toBe("");
  });
});
