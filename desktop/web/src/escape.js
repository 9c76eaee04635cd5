// Exactly these four; every attribute is written in double quotes, so the
// apostrophe can stay as it is.
const REPLACEMENTS = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

export function escape_html(value) {
  return String(value).replace(/[&<>"]/g, (ch) => REPLACEMENTS[ch]);
}
