// @vitest-environment node
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
const HASH = "[A-Za-z0-9_-]{8}";

describe("the production build", () => {
  let out;
  let files;
  const read = (name) => readFileSync(join(out, name), "utf8");

  beforeAll(async () => {
    out = mkdtempSync(join(tmpdir(), "vellorin-web-"));
    await build({ root: join(__dirname, ".."), logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
    files = readdirSync(join(out, "assets")).sort();
  }, 60000);

  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it("emits the page, the style sheet, the application module and the three bridge modules", () => {
    expect(readdirSync(out).sort()).toEqual(["assets", "index.html"]);
    expect(files).toHaveLength(5);
    const patterns = [`core-${HASH}\\.js`, `index-${HASH}\\.css`, `index-${HASH}\\.js`, `index-${HASH}\\.js`, `webview-${HASH}\\.js`];
    const unmatched = [...files];
    for (const p of patterns) {
      const i = unmatched.findIndex((f) => new RegExp(`^${p}$`).test(f));
      expect(i, p).toBeGreaterThanOrEqual(0);
      unmatched.splice(i, 1);
    }
    expect(unmatched).toEqual([]);
  });

  it("writes a page with the policy, relative asset references and no inline script", () => {
    const html = read("index.html");
    expect(html).toContain(`<meta http-equiv="Content-Security-Policy" content="${CSP}" />`);
    expect(html).toContain('<html lang="en">');
    expect(html).toContain("<title>Vellor</title>");
    expect(html).toMatch(new RegExp(`<script type="module" crossorigin src="\\./assets/index-${HASH}\\.js"></script>`));
    expect(html).toMatch(new RegExp(`<link rel="stylesheet" crossorigin href="\\./assets/index-${HASH}\\.css">`));
    expect(html.match(/<script\b[^>]*>([\s\S]*?)<\/script>/g).every((s) => /><\/script>$/.test(s))).toBe(true);
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
  });

  it("loads the bridge modules only through dynamic imports", () => {
    const html = read("index.html");
    const app = html.match(/src="\.\/assets\/(index-[^"]+\.js)"/)[1];
    const appCode = read(join("assets", app));
    const core = files.find((f) => f.startsWith("core-"));
    const webview = files.find((f) => f.startsWith("webview-"));
    const dialog = files.find((f) => f.startsWith("index-") && f.endsWith(".js") && f !== app);
    for (const bridge of [core, webview, dialog]) {
      expect(appCode).toContain(`import("./${bridge}")`);
    }
    expect(appCode).not.toMatch(/^import\b|[;}]import\s*[{*"]/m);
    expect(read(join("assets", webview))).toContain(`./${core}`);
    expect(read(join("assets", dialog))).toContain(`./${core}`);
    expect(read(join("assets", dialog))).toContain("plugin:dialog|open");
    // The manifest copy leaves out the development section.
    expect(appCode).toContain("Vellorin");
    expect(appCode).not.toContain("cliPath");
  });
});
