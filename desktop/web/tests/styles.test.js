import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import manifest from "virtual:product-manifest";
import { build_preview_model } from "../src/preview_model.js";
import { boot, install_fake_ipc, remove_fake_ipc } from "./helpers.js";

const css = readFileSync(join(__dirname, "../src/styles.css"), "utf8");

function rules() {
  const style = document.createElement("style");
  style.textContent = css;
  document.head.append(style);
  const found = new Map();
  for (const rule of style.sheet.cssRules) {
    if (rule.selectorText) found.set(rule.selectorText, rule.style);
  }
  style.remove();
  return found;
}

describe("the style sheet", () => {
  const sheet = rules();

  it.each([
    ["--ink", "#172033"],
    ["--paper", "#f7f3ea"],
    ["--card", "#fffaf0"],
    ["--gold", "#c99941"],
    ["--tint", "#c99941"],
    ["--gold-soft", "#e8d3a3"],
    ["--ink-70", "rgba(23, 32, 51, .7)"],
    ["--ink-45", "rgba(23, 32, 51, .45)"],
    ["--line", "rgba(23, 32, 51, .12)"],
    ["--ok", "#2f7a4d"],
    ["--radius", "14px"],
    ["--shadow", "0 1px 2px rgba(23, 32, 51, .06), 0 8px 24px rgba(23, 32, 51, .08)"],
    ["--font", '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif'],
  ])("defines %s as %s", (name, value) => {
    expect(sheet.get(":root").getPropertyValue(name).trim()).toBe(value);
  });

  it.each([
    [".step-label", "color", "var(--tint)"],
    [".dropzone.drag-over", "border-color", "var(--tint, var(--gold))"],
    [".dropzone.drag-over", "box-shadow", "0 0 0 4px #c999412e"],
    [".dropzone.drag-over *", "pointer-events", "none"],
    [".dropzone .chosen", "overflow-wrap", "anywhere"],
    ["body", "background", "var(--paper)"],
    ["main", "max-width", "860px"],
    [".proof-gallery", "grid-template-columns", "repeat(auto-fill, minmax(120px, 1fr))"],
    [".proof-thumb", "max-width", "160px"],
    [".proof-thumb img", "object-fit", "cover"],
    [".integrity-card", "border-color", "#2f7a4d59"],
    [".drop-msg.warn", "background", "#c999411a"],
    [".drop-msg.info", "background", "#1720330d"],
  ])("%s sets %s to %s", (selector, property, value) => {
    expect(sheet.get(selector)?.getPropertyValue(property)).toBe(value);
  });

  it("has no media queries, images or web fonts", () => {
    expect(css).not.toMatch(/@media|url\(|@font-face/);
  });
});

// The page's own tables, styled by the sheet: a cell's wrapping as the web
// view works it out from the rules that match it.
describe("the preview's tables", () => {
  afterEach(() => {
    remove_fake_ipc(window);
    document.querySelector("style[data-sheet]")?.remove();
  });

  it("keep page numbers on one line while titles, texts and file names break anywhere", async () => {
    const style = document.createElement("style");
    style.dataset.sheet = "";
    style.textContent = css;
    document.head.append(style);
    const long = "x".repeat(300);
    const pages = Array.from({ length: 13 }, (_, n) => ({ index: n * 99_999, title: `${long}${n}`, text: long }));
    const report = {
      source_path: "/a/Work.one",
      page_count: 13,
      recovered_char_count: 3900,
      pages,
      attachments: [{ file_name: `${long}.png`, kind: "png", size: 1_500_000, written_as: "original" }],
    };
    install_fake_ipc(window);
    const { app, $$ } = await boot();
    Object.assign(app.state, {
      phase: "preview",
      inputPath: "/a/Work.one",
      preview: build_preview_model(manifest, { reportJson: JSON.stringify(report), exportDir: "/x" }),
    });
    app.render();

    const [page_rows, file_rows] = $$("table").map((table) => [...table.querySelectorAll("tbody tr")]);
    expect(page_rows).toHaveLength(12);
    const wrapping = (td) => {
      const s = getComputedStyle(td);
      return s.whiteSpace === "nowrap" ? "one line" : s.overflowWrap;
    };
    expect(page_rows.map((tr) => [...tr.cells].map(wrapping))).toEqual(
      page_rows.map(() => ["one line", "anywhere", "anywhere"]),
    );
    expect(page_rows.map((tr) => tr.cells[0].textContent)).toEqual(pages.slice(0, 12).map((p) => String(p.index)));
    expect([...file_rows[0].cells].map(wrapping)).toEqual(["anywhere", "anywhere", "anywhere"]);
  });
});
