import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The shell compiles product.json in; the page gets the same document minus
// its "dev" section, read at build time so the two copies cannot drift apart.
const MANIFEST_ID = "virtual:product-manifest";
const RESOLVED_ID = "\0" + MANIFEST_ID;
export const manifestPath = fileURLToPath(new URL("../src/main/product.json", import.meta.url));

export function pageManifest(text) {
  const doc = JSON.parse(text);
  delete doc.dev;
  return doc;
}

function productManifest() {
  return {
    name: "vellorin-product-manifest",
    resolveId(id) {
      return id === MANIFEST_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(manifestPath);
      const doc = pageManifest(readFileSync(manifestPath, "utf8"));
      return `export default ${JSON.stringify(doc)};`;
    },
  };
}

export default defineConfig({
  // index.html refers to its assets as ./assets/…
  base: "./",
  // No HTML fallback for unknown paths, so the development probe of
  // /__vellor/ping cannot mistake the page for a development server.
  appType: "mpa",
  plugins: [productManifest()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // The dialog bridge keeps its module's own name (index-….js) rather
        // than the folder name the bundler would pick.
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId?.replaceAll("\\", "/").endsWith("/src/bridge/dialog/index.js")
            ? "assets/index-[hash].js"
            : "assets/[name]-[hash].js",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.js"],
  },
});
