import { describe, expect, it } from "vitest";
import manifest from "virtual:product-manifest";
import { extension_of, extensions_phrase, is_accepted, pick_acceptable, refusal_for } from "../src/input_choice.js";

const READS = "Vellorin reads .one or .onetoc2 files — drop one of those and it'll open straight away.";

describe("extension of a name", () => {
  it.each([
    ["Notes.ONE", "one"],
    ["/home/me/a.b/Notes.onetoc2", "onetoc2"],
    ["C:\\Users\\me\\Work.One", "one"],
    ["notes.one.bak", "bak"],
    [".one", ""],
    ["/home/me/.one", ""],
    ["dir.d/README", ""],
    ["C:\\dir.d\\README", ""],
    [".hidden.one", "one"],
    ["trailing.", ""],
  ])("%j → %j", (name, ext) => {
    expect(extension_of(name)).toBe(ext);
  });
});

describe("acceptance", () => {
  it.each([
    ["Notes.ONE", true],
    ["notes.onetoc2", true],
    ["notes.one.bak", false],
    [".one", false],
    ["Photo.JPG", false],
    ["README", false],
  ])("%j accepted: %s", (name, ok) => {
    expect(is_accepted(manifest, name)).toBe(ok);
  });

  it("compares against extensions written with a leading dot or capitals", () => {
    const m = { ...manifest, acceptedExtensions: [".ONE"] };
    expect(is_accepted(m, "a.one")).toBe(true);
    expect(is_accepted(m, "a.onetoc2")).toBe(false);
  });

  it.each([
    ["folder mode", { inputMode: "folder" }],
    ["no accepted extensions", { acceptedExtensions: [] }],
  ])("accepts every name in %s", (_name, change) => {
    const m = { ...manifest, ...change };
    for (const name of ["README", ".one", "x.txt"]) expect(is_accepted(m, name)).toBe(true);
  });
});

describe("the accepted-extensions phrase", () => {
  it.each([
    [["one", "onetoc2"], ".one or .onetoc2"],
    [["one"], ".one"],
    [[".one", "a", "b"], ".one, .a or .b"],
    [[], ""],
  ])("%j → %j", (exts, phrase) => {
    expect(extensions_phrase({ acceptedExtensions: exts })).toBe(phrase);
  });
});

describe("pick_acceptable and its refusals", () => {
  it.each([
    [[], { refusal: "Nothing came through with that drop. Vellorin reads .one or .onetoc2 files — try dragging one over again." }],
    [["/x/Work.one"], { index: 0, note: null }],
    [
      ["a.txt", "b.one", "c.one"],
      { index: 1, note: "You dropped 3 files — this one is the .one one, so that's the one being used: “b.one”." },
    ],
    [
      ["/p/Photo.JPG", "/p/Book.ONETOC2"],
      { index: 1, note: "You dropped 2 files — this one is the .onetoc2 one, so that's the one being used: “Book.ONETOC2”." },
    ],
    [["/p/Photo.JPG"], { refusal: `“Photo.JPG” is a .jpg file. ${READS}` }],
    [["C:\\docs\\README"], { refusal: `“README” doesn't have a file type this tool recognises. ${READS}` }],
    [["/x/.one"], { refusal: `“.one” doesn't have a file type this tool recognises. ${READS}` }],
    [["/x/dir/"], { refusal: `“/x/dir/” doesn't have a file type this tool recognises. ${READS}` }],
    [["a.txt", "b.pdf"], { refusal: `None of those 2 files are .one or .onetoc2 files. ${READS}` }],
  ])("%j", (names, outcome) => {
    expect(pick_acceptable(manifest, names)).toEqual(outcome);
  });

  it("names the winner's kind as usable when its path has no dot (folder mode)", () => {
    const m = { ...manifest, inputMode: "folder" };
    expect(pick_acceptable(m, ["/home/me/Notes", "b.one"]).note).toBe(
      "You dropped 2 files — this one is the usable one, so that's the one being used: “Notes”.",
    );
  });

  it("takes the product name and phrase from the manifest", () => {
    const m = { ...manifest, productName: "Other", acceptedExtensions: ["txt"] };
    expect(refusal_for(m, ["a.md"])).toBe("“a.md” is a .md file. Other reads .txt files — drop one of those and it'll open straight away.");
  });
});
