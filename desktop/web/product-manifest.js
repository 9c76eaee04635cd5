import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// The shell compiles product.json in; the page gets the same document minus
// its "dev" section, read at build time so the two copies cannot drift apart.
export const manifestPath = resolve(
  dirname(fileURLToPath(import.meta.url)),
  "../src/shell/product.json",
);

export function readPageManifest(path = manifestPath) {
  const doc = JSON.parse(readFileSync(path, "utf8"));
  delete doc.dev;
  return doc;
}

const MANIFEST_ID = "virtual:product-manifest";
const RESOLVED_ID = "\0" + MANIFEST_ID;

export function productManifest() {
  return {
    name: "vellorin-product-manifest",
    resolveId(id) {
      return id === MANIFEST_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(manifestPath);
      return `export default ${JSON.stringify(readPageManifest())};`;
    },
  };
}
