// The engine's own words, as the console and the report carry them; the
// contract test (tests/cli/preview_contract_test.cpp) checks the page against
// the real executable.

// What the engine says about a file it cannot open, as it says it.
export const ENGINE = {
  storeTooSmall: "file is too small to be a OneNote revision store (need a 1024-byte header)",
  packageTooSmall: "file is too small to hold a OneNote packaging header",
  notAStore: "not a OneNote revision store — the file-format GUID does not match [MS-ONESTORE]",
  notAPackage: "not a OneNote packaging file — the format GUID does not match [MS-ONESTORE] §2.8",
  storeGuid: "unrecognised OneNote file-type GUID in the header",
  packageGuid: "unrecognised OneNote file-type GUID in the packaging header",
};

// The console text of a run that could not open its input (exit code 3).
export function could_not_open(detail) {
  return (
    "OneNote .one Notebook Vellor\n============================\n\n" +
    "Sorry — I couldn't open this one, and don't worry, I haven't\n" +
    "touched your original. Your .one file is exactly as it was.\n\n" +
    "This can happen if the file is only part of a notebook, is from a\n" +
    "newer OneNote that stores notes differently, or isn't a OneNote\n" +
    "section file at all.\n" +
    `\n(Technical detail: ${detail})\n`
  );
}
