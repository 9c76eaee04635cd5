import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import manifest from "virtual:product-manifest";
import { manifestPath } from "../product-manifest.js";

describe("the page's copy of the product manifest", () => {
  const source = JSON.parse(readFileSync(manifestPath, "utf8"));

  it("is the shell's document without its dev section", () => {
    expect(manifest.dev).toBeUndefined();
    const { dev, ...rest } = source;
    expect(dev).toBeDefined();
    expect(manifest).toEqual(rest);
  });
});
