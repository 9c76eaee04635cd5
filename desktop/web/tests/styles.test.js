import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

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
