import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import manifest from "virtual:product-manifest";
import { manifestPath } from "../product-manifest.js";

// Every key the page reads, with the value the product ships with.
const READ_BY_THE_PAGE = {
  productName: "Vellorin",
  tagline: "See what's still inside your old OneNote section — free. Your original is never touched.",
  "brand.endorsement": "by Brantwick",
  "brand.tint": "#7a3f9d",
  formatNotice:
    "Independent software — not affiliated with, endorsed by, or connected to Microsoft Corporation. “Microsoft OneNote” is a trademark of its respective owner, used here only to describe the file format this tool reads.",
  inputMode: "file",
  acceptedExtensions: ["one", "onetoc2"],
  inputLabel: "Choose your OneNote section file",
  inputHint: "Pick a .one section file. It is opened read-only — nothing in it is ever changed.",
  reportKind: "onenote",
  limitations: ["Password-protected content is flagged and left alone — nothing is ever decrypted."],
  "visualProof.kind": "images",
  "visualProof.sourceExtensions": ["png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff"],
  "visualProof.maxShown": 8,
  "visualProof.thumbMaxEdge": 240,
  "visualProof.title": "Your pictures — here they are",
  "visualProof.intro":
    "These came out of your notes just now. They are your own images, exactly as they were saved inside the section — nothing here has been redrawn, filled in or invented.",
  "visualProof.altTemplate": "Picture {i} of {total} recovered from your notes",
};

function at(doc, dotted) {
  return dotted.split(".").reduce((v, k) => (v === undefined ? undefined : v[k]), doc);
}

describe("the page's copy of the product manifest", () => {
  const source = JSON.parse(readFileSync(manifestPath, "utf8"));

  it("is the shell's document without its dev section", () => {
    expect(manifest.dev).toBeUndefined();
    const { dev, ...rest } = source;
    expect(dev).toBeDefined();
    expect(manifest).toEqual(rest);
  });

  it.each(Object.entries(READ_BY_THE_PAGE))("agrees with product.json on %s", (key, value) => {
    expect(at(source, key)).toEqual(value);
    expect(at(manifest, key)).toEqual(value);
  });
});
