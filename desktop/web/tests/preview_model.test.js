import { describe, expect, it } from "vitest";
import manifest from "virtual:product-manifest";
import {
  FRIENDLY_TITLE,
  REASSURANCE,
  build_preview_model,
  explain_unreadable,
  format_bytes,
  integrity_line,
  limitation_topic,
} from "../src/preview_model.js";
import { ENGINE, could_not_open } from "./engine_texts.js";

const RENAMED =
  "This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive.";
const TOC =
  "This is a notebook table-of-contents file (.onetoc2). It lists your sections but holds none of your notes — open the .one section files themselves.";
const STOPPED =
  "The file didn't read the way a OneNote section normally does, so rather than guess at your notes, the scan stopped.";
const PASSWORD_LIMITATION = "Password-protected content is flagged and left alone — nothing is ever decrypted.";
const DIGEST_A = "a".repeat(64);
const DIGEST_B = "0123456789ab" + "c".repeat(52);

function response(report, extra = {}) {
  return {
    exitCode: 0,
    reportJson: typeof report === "string" ? report : JSON.stringify(report),
    stderr: "",
    stdout: "",
    exportDir: "/data/preview-staging/exports",
    integrity: { algorithm: "SHA-256", before: DIGEST_A, after: DIGEST_A, verified: true },
    ...extra,
  };
}

function report(fields = {}) {
  return {
    source_path: "/home/me/Notes/Work.one",
    parser_status: "Read 3 pages from a OneNote 2010+ section",
    file_kind: "OneNote section (.one)",
    page_count: 1,
    objects_seen: 57,
    has_password_protected_content: false,
    recovered_char_count: 42,
    pages: [{ index: 1, title: "Plans", text: "First line\nSecond line", read_only: false }],
    attachments: [],
    catalogued_objects: [],
    limitations: [],
    ...fields,
  };
}

describe("format_bytes", () => {
  it.each([
    [0, "0 bytes"],
    [1, "1 bytes"],
    [1023, "1023 bytes"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1572864, "1.5 MB"],
    [1101005, "1.1 MB"], // 1.05000019 rounds up
    [1096810, "1.0 MB"], // 1.04599953 rounds down
    [10 * 1048576 - 1, "10.0 MB"],
  ])("%i bytes reads %s", (n, text) => {
    expect(format_bytes(n)).toBe(text);
  });
});

describe("explain_unreadable", () => {
  it.each(Object.entries(ENGINE))("the engine's %s text reads as a renamed or truncated file", (_name, text) => {
    expect(explain_unreadable(text)).toBe(RENAMED);
    expect(explain_unreadable(could_not_open(text))).toBe(RENAMED);
  });

  it("gives the general text for the engine's failure block without a known detail", () => {
    expect(explain_unreadable(could_not_open("read failed: Input/output error"))).toBe(STOPPED);
  });

  it.each([
    ["too short", RENAMED],
    ["TOO SMALL", RENAMED],
    ["Not a OneNote", RENAMED],
    ["Unrecognised", RENAMED],
    ["this is a .ONETOC2 table of contents", TOC],
    ["too small, and it is a onetoc2", RENAMED], // first matching row wins
    ["", STOPPED],
    ["parse error at offset 12", STOPPED],
  ])("%j", (text, why) => {
    expect(explain_unreadable(text)).toBe(why);
  });
});

describe("integrity_line", () => {
  it.each([
    ["no record", {}, null],
    ["a null record", { integrity: null }, null],
    ["a skipped check", { integrity: { before: "", after: "", verified: false, skipped: "not a regular file" } }, null],
    [
      "a verified check",
      { integrity: { before: DIGEST_B, after: DIGEST_B, verified: true } },
      "Your original is untouched — checksum verified (SHA-256 0123456789ab… identical before and after the scan).",
    ],
    [
      "a changed file",
      { integrity: { before: DIGEST_B, after: DIGEST_A, verified: false } },
      "Heads-up: the file's checksum changed during the scan (before 0123456789ab…, after aaaaaaaaaaaa…). Please tell us — this should never happen.",
    ],
    [
      "short and empty digests",
      { integrity: { before: "abc", after: "", verified: false, skipped: "" } },
      "Heads-up: the file's checksum changed during the scan (before abc…, after …). Please tell us — this should never happen.",
    ],
  ])("%s", (_name, res, line) => {
    expect(integrity_line(res)).toBe(line);
  });
});

describe("limitation_topic", () => {
  it.each([
    ["Password-protected content is flagged", "password"],
    ["Nothing is ever DECRYPTED", "password"],
    ["Ink strokes are not recovered", "ink"],
    ["drawings (ink) are skipped", "ink"],
    ["ink_drawings are skipped", null],
    ["Handwriting is skipped", "ink"],
    ["a blink of an eye", null],
    ["inking is not read", null],
    ["Notebooks from Windows 10 are not supported", "uwp"],
    ["Windows-10 app notebooks", "uwp"],
    ["windows10", "uwp"],
    ["Windows  10 (two spaces)", null],
    ["The UWP app", "uwp"],
    ["nothing special", null],
  ])("%j → %s", (text, topic) => {
    expect(limitation_topic(text)).toBe(topic);
  });
});

describe("build_preview_model: unreadable files", () => {
  it.each([
    ["a blank report, the engine saying it is not a OneNote store", response("  \n", { stdout: could_not_open(ENGINE.notAStore) }), RENAMED],
    ["a blank report and console text with no keyword", response("", { stderr: "boom", stdout: "bang" }), STOPPED],
    ["a malformed report, keyword split across stderr and stdout", response("{oops", { stderr: "file is too ", stdout: "small to hold a OneNote packaging header" }), RENAMED],
    ["a report that is not an object", response("[1, 2]", { stdout: could_not_open(ENGINE.storeGuid) }), RENAMED],
    ["a report without page_count", response({ parser_status: "x" }, { stdout: could_not_open(ENGINE.packageGuid) }), RENAMED],
    [
      "an empty table of contents",
      response(report({ parser_status: "Read a .onetoc2 table of contents", page_count: 0, recovered_char_count: 0, pages: [] })),
      TOC,
    ],
    [
      "an empty section with no parser_status uses the console text",
      response({ page_count: 0 }, { stdout: could_not_open(ENGINE.storeTooSmall) }),
      RENAMED,
    ],
    [
      "catalogued objects alone",
      response(report({ parser_status: "odd", page_count: 0, recovered_char_count: 0, pages: [], catalogued_objects: [{ reason: "x" }] })),
      STOPPED,
    ],
  ])("%s", (_name, res, why) => {
    const model = build_preview_model(manifest, res);
    expect(model.ok).toBe(false);
    expect(model.friendlyError).toEqual({ title: FRIENDLY_TITLE, why, reassurance: REASSURANCE });
    expect(model.headline).toBe("");
    expect(model.tallies).toEqual([]);
    expect(model.sections).toEqual([]);
    expect(model.exportPreview).toEqual([]);
    expect(model.artefactPaths).toEqual([]);
  });

  it("still carries the checksum line, the parser status and the merged limitations", () => {
    const res = response(report({ parser_status: "Read a .onetoc2 table of contents", page_count: 0, recovered_char_count: 0, pages: [], limitations: ["Ink is skipped"] }));
    const model = build_preview_model(manifest, res);
    expect(model.integrity).toEqual([
      "Your original is untouched — checksum verified (SHA-256 aaaaaaaaaaaa… identical before and after the scan).",
      "Read a .onetoc2 table of contents",
    ]);
    expect(model.limitations).toEqual(["Ink is skipped", PASSWORD_LIMITATION]);
  });
});

describe("build_preview_model: readable files", () => {
  it("words a one-page report fully", () => {
    const model = build_preview_model(manifest, response(report()));
    expect(model.ok).toBe(true);
    expect(model.friendlyError).toBeNull();
    expect(model.headline).toBe("Read “Work.one”: 1 page, 42 characters of note text, 0 attachments.");
    expect(model.tallies).toEqual([
      { label: "page", value: 1, tone: "ok" },
      { label: "characters of text", value: 42, tone: "ok" },
      { label: "attachments", value: 0, tone: "neutral" },
    ]);
    expect(model.sections).toEqual([
      {
        title: "What's inside",
        kind: "stats",
        items: [
          "Recognised as: OneNote section (.one)",
          "Read 3 pages from a OneNote 2010+ section",
          "1 page found",
          "42 characters of your note text recovered",
          "No embedded files or images were found in this section",
          "57 internal objects were walked inside the file (a structural figure, not a count of your notes)",
        ],
      },
      {
        title: "Your pages",
        kind: "table",
        columns: ["#", "Page title", "First line of text"],
        rows: [["1", "Plans", "First line"]],
      },
    ]);
    expect(model.integrity).toEqual([
      "Your original is untouched — checksum verified (SHA-256 aaaaaaaaaaaa… identical before and after the scan).",
      "Read 3 pages from a OneNote 2010+ section",
    ]);
    expect(model.limitations).toEqual([PASSWORD_LIMITATION]);
    expect(model.exportPreview).toEqual([
      "index.html — your notebook, openable in any browser",
      "1 page file (one HTML file per page)",
      "A plain-text copy of every recovered note",
    ]);
    expect(model.artefactPaths).toEqual(["/data/preview-staging/exports/index.html"]);
  });

  it("counts attachments, images and others with their own plurals, and sizes them by how they were written", () => {
    const attachments = [
      { file_name: "photo.png", kind: "PNG image", size: 3145728, inline_image: true, written_as: "preview-thumbnail", written_bytes: 20480 },
      { file_name: "big.pdf", kind: "PDF document", size: 1536, inline_image: false, written_as: "not-written", written_bytes: 0 },
      { size: 100, inline_image: false, written_as: "original", written_bytes: 100 },
    ];
    const model = build_preview_model(
      manifest,
      response(report({ attachments, page_count: 0, recovered_char_count: 0, pages: [], objects_seen: undefined, has_password_protected_content: true }), {
        exportDir: "C:\\Users\\me\\staging\\exports\\\\/",
      }),
    );
    expect(model.ok).toBe(true);
    expect(model.tallies).toEqual([
      { label: "pages", value: 0, tone: "neutral" },
      { label: "characters of text", value: 0, tone: "neutral" },
      { label: "attachments", value: 3, tone: "ok" },
    ]);
    expect(model.sections[0].items).toEqual([
      "Recognised as: OneNote section (.one)",
      "Read 3 pages from a OneNote 2010+ section",
      "0 pages found",
      "No readable note text was recovered from this section",
      "3 embedded files recovered (1 image, 2 others)",
      "Some content in this section is password-protected. It is flagged and left alone — this tool never decrypts anything.",
    ]);
    expect(model.sections.map((s) => s.title)).toEqual(["What's inside", "Files found inside your notes"]);
    expect(model.sections[1]).toEqual({
      title: "Files found inside your notes",
      kind: "table",
      columns: ["File", "Kind", "Size"],
      rows: [
        ["photo.png", "PNG image", "20 KB preview · 3.0 MB original"],
        ["big.pdf", "PDF document", "2 KB (not written this run)"],
        ["(unnamed)", "unrecognised", "100 bytes"],
      ],
    });
    expect(model.artefactPaths).toEqual([
      "C:\\Users\\me\\staging\\exports/index.html",
      "C:\\Users\\me\\staging\\exports/attachments/photo.png",
      "C:\\Users\\me\\staging\\exports/attachments/big.pdf",
    ]);
    expect(model.exportPreview).toEqual([
      "index.html — your notebook, openable in any browser",
      "3 embedded files, saved at full original quality",
      "A plain-text copy of every recovered note",
    ]);
    expect(model.headline).toBe("Read “Work.one”: 0 pages, 0 characters of note text, 3 attachments.");
  });

  it("shows the first 12 of 13 pages with a note, and cuts first lines", () => {
    const pages = Array.from({ length: 13 }, (_, i) => ({ index: i + 1, title: `Page ${i + 1}`, text: `Line ${i + 1}` }));
    pages[0] = { index: 1, text: "\nstarts with a line feed" };
    pages[1] = { title: null, text: "x".repeat(100) + "\nrest" };
    pages[2] = { index: 3, title: "", text: "😀".repeat(50) };
    const model = build_preview_model(manifest, response(report({ pages, page_count: 13 })));
    const table = model.sections.find((s) => s.title === "Your pages");
    expect(table.rows).toHaveLength(12);
    expect(table.rows[0]).toEqual(["1", "(untitled page)", ""]);
    expect(table.rows[1]).toEqual(["", "(untitled page)", "x".repeat(80)]);
    expect(table.rows[2]).toEqual(["3", "", "😀".repeat(40)]); // 80 UTF-16 units
    expect(table.rows[11]).toEqual(["12", "Page 12", "Line 12"]);
    expect(table.note).toBe("Showing the first 12 of 13 pages — all of them are written out when you export.");
  });

  it("lists catalogued objects with a default reason and flags read-only pages", () => {
    const model = build_preview_model(
      manifest,
      response(
        report({
          catalogued_objects: [{ index: 1, size: 9, status: "present-not-extracted", reason: "An ink drawing" }, { index: 2, reason: "" }, {}],
          pages: [{ index: 1, title: "A", text: "b", read_only: true }],
        }),
      ),
    );
    expect(model.sections.at(-1)).toEqual({
      title: "Seen inside, but not written out",
      kind: "list",
      items: ["An ink drawing", "an object the engine could not identify", "an object the engine could not identify"],
      note: "Listed rather than guessed at. Nothing here is invented or reconstructed.",
    });
    expect(model.integrity.at(-1)).toBe("Some pages were marked read-only in OneNote; they are recovered exactly as stored.");
  });

  it("defaults missing keys: no objects_seen item, no status, no name", () => {
    const model = build_preview_model(manifest, response({ page_count: 2, recovered_char_count: 1 }, { integrity: undefined, exportDir: "" }));
    expect(model.headline).toBe("Read “your section”: 2 pages, 1 character of note text, 0 attachments.");
    expect(model.sections[0].items).toEqual([
      "2 pages found",
      "1 character of your note text recovered",
      "No embedded files or images were found in this section",
    ]);
    expect(model.sections).toHaveLength(1);
    expect(model.integrity).toEqual([]);
    expect(model.artefactPaths).toEqual([]);
    expect(model.exportPreview).toEqual(["2 page files (one HTML file per page)", "A plain-text copy of every recovered note"]);
  });

  it("puts a skipped check's parser status at the head of the integrity list", () => {
    const model = build_preview_model(manifest, response(report(), { integrity: { before: "", after: "", verified: false, skipped: "not a file" } }));
    expect(model.integrity).toEqual(["Read 3 pages from a OneNote 2010+ section"]);
  });

  it.each([
    ["the same text already there", [PASSWORD_LIMITATION], [PASSWORD_LIMITATION]],
    ["another text about passwords", ["Encrypted sections need their password"], ["Encrypted sections need their password"]],
    ["an unrelated text", ["Ink is skipped"], ["Ink is skipped", PASSWORD_LIMITATION]],
    ["nothing", [], [PASSWORD_LIMITATION]],
  ])("merges the manifest's limitations onto %s", (_name, own, merged) => {
    const model = build_preview_model(manifest, response(report({ limitations: own })));
    expect(model.limitations).toEqual(merged);
  });

  it("skips a manifest limitation whose topic was merged a moment earlier", () => {
    const two = { ...manifest, limitations: ["Ink is skipped", "Handwriting is not read", "Ink is skipped"] };
    const model = build_preview_model(two, response(report()));
    expect(model.limitations).toEqual(["Ink is skipped"]);
  });
});
