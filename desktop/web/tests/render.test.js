import { afterEach, describe, expect, it } from "vitest";
import manifest from "virtual:product-manifest";
import { build_preview_model } from "../src/preview_model.js";
import { escape_html } from "../src/escape.js";
import { ENGINE, could_not_open } from "./engine_texts.js";
import { boot, install_fake_ipc, remove_fake_ipc } from "./helpers.js";

const HOSTILE = `<img src=x onerror=alert(1)> & "quoted" it's`;
const ESCAPED = `&lt;img src=x onerror=alert(1)&gt; &amp; "quoted" it's`;

afterEach(() => remove_fake_ipc(window));

function hostile_preview() {
  const report = {
    source_path: `/tmp/${HOSTILE}.one`,
    parser_status: HOSTILE,
    file_kind: HOSTILE,
    page_count: 1,
    recovered_char_count: 5,
    pages: [{ index: 1, title: HOSTILE, text: HOSTILE }],
    attachments: [{ file_name: HOSTILE, kind: HOSTILE, size: 10, inline_image: true, written_as: "original" }],
    catalogued_objects: [{ reason: HOSTILE }],
    limitations: [HOSTILE],
  };
  return build_preview_model(manifest, {
    reportJson: JSON.stringify(report),
    exportDir: `/x/${HOSTILE}`,
    integrity: { before: "ab", after: "ab", verified: true },
  });
}

// Every hostile text must come out as text, never as mark-up.
function expect_literal(root) {
  expect(root.querySelector("img:not([src^='data:'])")).toBeNull();
  expect(root.innerHTML).not.toContain("<img src=x");
  expect(root.textContent).toContain(HOSTILE);
}

describe("escaping", () => {
  it("replaces exactly the four characters", () => {
    expect(escape_html(`a&b<c>d"e'f`)).toBe("a&amp;b&lt;c&gt;d&quot;e'f");
  });
  it("shows the lone surrogates that stand for bytes of a name as U+FFFD, and keeps pairs", () => {
    expect(escape_html(JSON.parse('"caf\\udce9 \\ud83c\\udf89 \\udc80\\udcff <\\ud800"'))).toBe(
      "caf\uFFFD \u{1F389} \uFFFD\uFFFD &lt;\uFFFD",
    );
  });
});

describe("the page chrome", () => {
  it("has the header, both badges and the footer, with the development line outside the shell", async () => {
    const { $, $$ } = await boot();
    expect(document.title).toBe("Vellorin — free preview");
    expect($(".app-header .app-title .endorsement b").textContent).toBe("by Brantwick");
    expect($(".app-header h1").textContent).toBe("Vellorin");
    expect($(".app-header .tagline").textContent).toBe(
      "See what's still inside your old OneNote section — free. Your original is never touched.",
    );
    const badges = $$(".badges .safe-badge");
    expect(badges.map((b) => [b.textContent, b.title])).toEqual([
      ["Read-only · originals never changed", "This app only reads your files. Originals are never changed."],
      ["Local-only · your file never leaves this computer", "Your notes are read on this computer and are never uploaded."],
    ]);
    expect(badges.every((b) => b.firstElementChild.className === "dot")).toBe(true);
    const footer = $$("footer.app-footer > div").map((d) => [d.className, d.textContent]);
    expect(footer).toEqual([
      ["", "Your notes are read on this computer and are never uploaded — no account, no cloud, nothing sent anywhere."],
      ["notice", manifest.formatNotice],
      ["", "Development preview — running in a browser, not the packaged desktop app."],
    ]);
    expect(document.documentElement.style.getPropertyValue("--tint")).toBe("#7a3f9d");
  });

  it("leaves out the development line inside the shell", async () => {
    install_fake_ipc(window);
    const { $ } = await boot();
    expect($("footer").textContent).not.toContain("Development preview");
  });

  it("falls back when the manifest lacks endorsement, tint, notice and input texts", async () => {
    const { brand, formatNotice, inputLabel, inputHint, ...rest } = manifest;
    const { $ } = await boot({ page: { ...rest, brand: { vendor: "Brantwick" } } });
    expect($(".endorsement b").textContent).toBe("by Brantwick");
    expect(document.documentElement.style.getPropertyValue("--tint")).toBe("");
    expect($(".notice")).toBeNull();
    expect($("main h2").textContent).toBe("Choose what to look inside");
    expect($("#dropzone").getAttribute("aria-label")).toBe("Choose input — press Enter to browse, or drag a file here");
    expect($("#dropzone strong").textContent).toBe("Choose a file");
  });

  it("escapes texts that come from the manifest", async () => {
    const { $ } = await boot({ page: { ...manifest, productName: HOSTILE, tagline: HOSTILE } });
    expect($("h1").textContent).toBe(HOSTILE);
    expect($(".tagline").textContent).toBe(HOSTILE);
    expect(document.title).toBe(`${HOSTILE} — free preview`);
    expect_literal(document.getElementById("app"));
  });
});

describe("each phase's view", () => {
  it("idle: the empty input card", async () => {
    const { $ } = await boot();
    const card = $("main > section.card");
    expect(card.querySelector(".step-label").textContent).toBe("Step 1 · Free");
    expect(card.querySelector("h2").textContent).toBe("Choose your OneNote section file");
    const zone = $("#dropzone");
    expect([zone.className, zone.getAttribute("role"), zone.getAttribute("tabindex"), zone.getAttribute("aria-describedby")]).toEqual([
      "dropzone",
      "button",
      "0",
      "drop-msg",
    ]);
    expect(zone.getAttribute("aria-label")).toBe("Choose your OneNote section file — press Enter to browse, or drag a file here");
    expect(zone.querySelector(".icon").textContent).toBe("📁");
    expect([...zone.querySelectorAll(".hint")].map((h) => h.textContent)).toEqual([
      "Drag one in, or click to browse.",
      "Pick a .one section file. It is opened read-only — nothing in it is ever changed.",
    ]);
    const region = $("#drop-msg");
    expect([region.className, region.getAttribute("role"), region.getAttribute("aria-live"), region.innerHTML]).toEqual([
      "drop-msg-region",
      "status",
      "polite",
      "",
    ]);
    const scan = $("#scan-btn");
    expect([scan.className, scan.textContent, scan.disabled]).toEqual(["btn btn-primary", "See what's recoverable — free", true]);
    expect(card.lastElementChild.textContent).toBe(
      "The free preview reads your file and shows you exactly what's inside. Nothing is exported and nothing is changed until you say so.",
    );
  });

  it("chosen: the path and the drop message, literally", async () => {
    const { app, $ } = await boot();
    Object.assign(app.state, { phase: "chosen", inputPath: `/home/${HOSTILE}.one`, dropMessage: { tone: "warn", text: HOSTILE } });
    app.render();
    expect($("#dropzone .chosen").textContent).toBe(`/home/${HOSTILE}.one`);
    expect($("#dropzone .hint").textContent).toBe("Drag in another, or click to choose a different one.");
    expect($("#drop-msg p").className).toBe("drop-msg warn");
    expect($("#drop-msg p").textContent).toBe(HOSTILE);
    expect($("#scan-btn").disabled).toBe(false);
    expect($("#app").innerHTML).toContain(ESCAPED);
    expect_literal($("#app"));
  });

  it.each([
    ["scanning", "Step 2 · Free preview"],
    ["exporting", "Step 4 · Exporting"],
  ])("%s: the working card", async (phase, label) => {
    const { app, $ } = await boot();
    Object.assign(app.state, { phase, inputPath: HOSTILE });
    app.render();
    const card = $("main > section.card");
    expect(card.getAttribute("aria-live")).toBe("polite");
    expect(card.querySelector(".step-label").textContent).toBe(label);
    const spinner = card.querySelector("h2 > span.spinner");
    expect([spinner.getAttribute("role"), spinner.getAttribute("aria-label")]).toEqual(["status", "Working"]);
    expect(card.querySelector("h2").textContent).toBe("\u00a0 Reading your file…");
    expect(card.querySelector("p.hint").textContent).toBe(`Looking inside ${HOSTILE}. Your original is only ever read — never changed.`);
    expect(card.querySelector("p.hint strong").textContent).toBe(HOSTILE);
    expect(card.querySelector("button")).toBeNull();
    expect_literal($("#app"));
  });

  it("preview: the four cards, with every report text shown literally", async () => {
    const { app, $, $$ } = await boot();
    Object.assign(app.state, {
      phase: "preview",
      inputPath: "/a.one",
      preview: hostile_preview(),
      proof: { thumbs: [{ name: HOSTILE, dataUrl: "data:image/jpeg;base64,AAAA", width: 240, height: 180 }], totalFound: 1, elapsedMs: 3 },
    });
    app.render();
    const cards = $$("main > section");
    expect(cards.map((c) => c.className)).toEqual(["card integrity-card", "card", "card", "card export-card"]);

    const [integrity, results, limits, exporter] = cards;
    expect(integrity.querySelector("h2 .shield").getAttribute("aria-hidden")).toBe("true");
    expect(integrity.querySelector("h2").textContent).toBe(
      "✓ Your original is untouched — checksum verified (SHA-256 ab… identical before and after the scan).",
    );
    expect(integrity.querySelector("details").open).toBe(false);
    expect(integrity.querySelector("summary").textContent).toBe("How we checked");
    expect([...integrity.querySelectorAll("ul.highlights li")].map((li) => li.textContent)).toEqual([HOSTILE]);

    expect(results.querySelector(".step-label").textContent).toBe("Step 2 · Your free preview");
    expect(results.querySelector("h2").textContent).toBe("Here's what's in your file");
    expect(results.querySelector("p.headline").textContent).toBe(
      `Read “${HOSTILE}.one”: 1 page, 5 characters of note text, 1 attachment.`,
    );
    expect([...results.querySelectorAll(".tallies > .tally")].map((t) => [t.className, t.querySelector(".n").textContent, t.querySelector(".lbl").textContent])).toEqual([
      ["tally ok", "1", "page"],
      ["tally ok", "5", "characters of text"],
      ["tally ok", "1", "attachment"],
    ]);
    const sections = [...results.querySelectorAll(".preview-section")];
    expect(sections.map((s) => s.querySelector("h3").textContent)).toEqual([
      "What's inside",
      "Your pages",
      "Files found inside your notes",
      "Seen inside, but not written out",
    ]);
    expect([...sections[1].querySelectorAll("thead th")].map((th) => [th.getAttribute("scope"), th.textContent])).toEqual([
      ["col", "#"],
      ["col", "Page title"],
      ["col", "First line of text"],
    ]);
    expect([...sections[1].querySelectorAll("tbody td")].map((td) => td.textContent)).toEqual(["1", HOSTILE, HOSTILE]);
    expect(sections[3].querySelector("p.hint").textContent).toBe("Listed rather than guessed at. Nothing here is invented or reconstructed.");
    expect(sections[3].querySelector("ul.highlights li").textContent).toBe(HOSTILE);

    const block = results.querySelector(".proof-block");
    expect(block.querySelector("h3").textContent).toBe("Your pictures — here they are");
    expect(block.querySelector(".proof-intro").textContent).toBe(manifest.visualProof.intro);
    const gallery = block.querySelector(".proof-gallery");
    expect([gallery.getAttribute("role"), gallery.getAttribute("aria-label")]).toEqual(["group", "Your pictures — here they are"]);
    const figure = gallery.querySelector("figure.proof-thumb");
    expect(figure.getAttribute("style")).toBe("aspect-ratio: 240 / 180");
    const img = figure.querySelector("img");
    expect([img.getAttribute("src"), img.getAttribute("width"), img.getAttribute("height"), img.getAttribute("decoding"), img.alt]).toEqual([
      "data:image/jpeg;base64,AAAA",
      "240",
      "180",
      "async",
      "Picture 1 of 1 recovered from your notes",
    ]);
    expect(results.querySelector(".actions #reset-btn").textContent).toBe("Preview another file");

    expect(limits.querySelector("h2").textContent).toBe("What this tool can't do yet");
    expect([...limits.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      HOSTILE,
      "Password-protected content is flagged and left alone — nothing is ever decrypted.",
    ]);

    expect(exporter.querySelector(".step-label").textContent).toBe("Step 3");
    expect(exporter.querySelector("h2").textContent).toBe("Export your recovered data");
    expect(exporter.querySelector("p.hint").textContent).toBe("Exporting this file will write:");
    expect([...exporter.querySelectorAll(".actions button")].map((b) => [b.className, b.id, b.textContent])).toEqual([
      ["btn btn-gold", "export-btn", "Export to a folder…"],
      ["btn btn-ghost", "reset-btn", "Preview another file"],
    ]);
    expect_literal($("#app"));
  });

  it("preview: the alternative text names each picture, and a zero size gives a square frame", async () => {
    const { app, $$ } = await boot({ page: { ...manifest, visualProof: { ...manifest.visualProof, altTemplate: "{i}/{total}: {name} ({i})" } } });
    Object.assign(app.state, {
      phase: "preview",
      preview: build_preview_model(manifest, { reportJson: '{"page_count": 1}', exportDir: "" }),
      proof: {
        thumbs: [
          { name: "a.png", dataUrl: "data:image/jpeg;base64,AA", width: 0, height: 10 },
          { name: `"b".png`, dataUrl: "data:image/jpeg;base64,BB", width: 10, height: 30 },
        ],
        totalFound: 5,
        elapsedMs: 1,
      },
    });
    app.render();
    expect($$("figure").map((f) => [f.getAttribute("style"), f.querySelector("img").alt])).toEqual([
      ["aspect-ratio: 1 / 1", "1/5: a.png (1)"],
      ["aspect-ratio: 10 / 30", `2/5: "b".png (2)`],
    ]);
    // No integrity lines: no integrity card; no limitations in the report: only the manifest's.
    expect($$("main > section").map((s) => s.className)).toEqual(["card", "card", "card export-card"]);
  });

  // Numbers go in unescaped, so anything that is not a finite number must not.
  it.each([
    ["page_count", { page_count: `<b id=inj>P</b>`, recovered_char_count: 5 }, [`<b id=inj>P</b>`, "5", "0"]],
    ["recovered_char_count", { page_count: 1, recovered_char_count: `<b id=inj>C</b>` }, ["1", `<b id=inj>C</b>`, "0"]],
  ])("preview: a report whose %s is not a number shows it as text", async (_key, counts, shown) => {
    const { app, $, $$ } = await boot();
    const preview = build_preview_model(manifest, { reportJson: JSON.stringify({ ...counts, pages: [], attachments: [] }), exportDir: "" });
    Object.assign(app.state, { phase: "preview", inputPath: "/a.one", preview });
    app.render();
    expect($("#inj")).toBeNull();
    expect($$(".tally .n").map((n) => n.textContent)).toEqual(shown);
  });

  it.each([
    ["a width", { width: `1"><b id=inj>w</b><x y="` }],
    ["a height", { height: `2"><b id=inj>h</b><x y="` }],
    ["a data URL", { dataUrl: `data:image/x" id="inj` }],
  ])("preview: a picture record with markup in %s never becomes markup", async (_name, fields) => {
    const { app, $, $$ } = await boot();
    const thumbs = [{ name: "a.png", dataUrl: "data:image/jpeg;base64,AA", width: 10, height: 20, ...fields }];
    Object.assign(app.state, {
      phase: "preview",
      preview: build_preview_model(manifest, { reportJson: '{"page_count": 1}', exportDir: "" }),
      proof: { thumbs, totalFound: 1, elapsedMs: 1 },
    });
    app.render();
    expect($("#inj")).toBeNull();
    expect($$(".proof-gallery > figure > img").length).toBeLessThanOrEqual(1);
    expect($$(".proof-gallery *").map((el) => el.tagName)).not.toContain("B");
  });

  it("done: the banner and the export folder, literally", async () => {
    const { app, $, $$ } = await boot();
    Object.assign(app.state, { phase: "done", exportDir: `/out/${HOSTILE}` });
    app.render();
    expect($(".done-banner").textContent).toBe("✓ Exported — and your original is still untouched");
    expect($("main p.hint").textContent).toBe(`Your recovered data was written to:/out/${HOSTILE}`);
    expect($("main p.hint br")).not.toBeNull();
    expect($("main p.hint strong").textContent).toBe(`/out/${HOSTILE}`);
    expect($$(".actions button").map((b) => [b.className, b.id, b.textContent])).toEqual([
      ["btn btn-primary", "reveal-btn", "Show me the folder"],
      ["btn btn-ghost", "reset-btn", "Preview another file"],
    ]);
    expect_literal($("#app"));
  });

  it.each([
    [HOSTILE, HOSTILE],
    [null, "The scan couldn't finish."],
  ])("error, generic form, message %j", async (message, shown) => {
    const { app, $ } = await boot();
    Object.assign(app.state, { phase: "error", errorMessage: message });
    app.render();
    const box = $(".friendly-error");
    expect(box.getAttribute("role")).toBe("alert");
    expect(box.querySelector("h2").textContent).toBe(
      "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.",
    );
    expect([...box.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      shown,
      "Your original file is exactly as it was — nothing has been changed.",
    ]);
    expect(box.querySelector("p strong").textContent).toBe("Your original file is exactly as it was — nothing has been changed.");
    expect([$("#reset-btn").className, $("#reset-btn").textContent]).toEqual(["btn btn-ghost", "Start over"]);
  });

  it("error, friendly form", async () => {
    const { app, $ } = await boot();
    Object.assign(app.state, {
      phase: "error",
      preview: build_preview_model(manifest, { reportJson: "", stdout: could_not_open(ENGINE.notAStore) }),
    });
    app.render();
    expect([...$(".friendly-error").children].map((c) => c.textContent)).toEqual([
      "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.",
      "This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive.",
      "Your original file is exactly as it was — nothing has been changed.",
    ]);
    expect($("#reset-btn").textContent).toBe("Try a different file");
  });
});
