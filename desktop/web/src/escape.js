// Exactly these four; every attribute is written in double quotes, so the
// apostrophe can stay as it is.
const REPLACEMENTS = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

// A file name's bytes that are not UTF-8 reach the page as lone surrogates
// (the native side hands them back unchanged); they are shown as U+FFFD.
export function escape_html(value) {
  return String(value)
    .replace(/[&<>"]/g, (ch) => REPLACEMENTS[ch])
    .replace(/\p{Surrogate}/gu, "\uFFFD");
}
