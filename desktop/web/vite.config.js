import { defineConfig } from "vite";
import { productManifest } from "./product-manifest.js";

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
