// Which dropped or chosen names the product accepts, and the words for the
// ones it refuses.

export function base_name(path) {
  const text = String(path);
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

// A base name whose only "." is its first character (".one") has none.
export function extension_of(name) {
  const base = base_name(name);
  const dot = base.lastIndexOf(".");
  return dot <= 0 ? "" : base.slice(dot + 1).toLowerCase();
}

function normalised_extensions(manifest) {
  return (manifest.acceptedExtensions ?? []).map((e) => String(e).replace(/^\./, "").toLowerCase());
}

function accepts_everything(manifest) {
  return manifest.inputMode === "folder" || normalised_extensions(manifest).length === 0;
}

export function is_accepted(manifest, name) {
  if (accepts_everything(manifest)) return true;
  const ext = extension_of(name);
  return ext !== "" && normalised_extensions(manifest).includes(ext);
}

export function extensions_phrase(manifest) {
  const dotted = (manifest.acceptedExtensions ?? []).map((e) => "." + String(e).replace(/^\./, ""));
  if (dotted.length === 0) return "";
  if (dotted.length === 1) return dotted[0];
  return `${dotted.slice(0, -1).join(", ")} or ${dotted[dotted.length - 1]}`;
}

export function nothing_came_through(manifest) {
  return `Nothing came through with that drop. ${manifest.productName} reads ${extensions_phrase(manifest)} files — try dragging one over again.`;
}

function shown_base(name) {
  const base = base_name(name);
  return base === "" ? String(name) : base;
}

export function refusal_for(manifest, names) {
  const exts = extensions_phrase(manifest);
  const reads = `${manifest.productName} reads ${exts} files — drop one of those and it'll open straight away.`;
  if (names.length === 0) return nothing_came_through(manifest);
  if (names.length > 1) return `None of those ${names.length} files are ${exts} files. ${reads}`;
  const ext = extension_of(names[0]);
  const base = shown_base(names[0]);
  if (ext === "") return `“${base}” doesn't have a file type this tool recognises. ${reads}`;
  return `“${base}” is a .${ext} file. ${reads}`;
}

// The first accepted name wins. Returns { index, note } for a winner (note is
// null for a single name), or { refusal } when nothing is acceptable.
export function pick_acceptable(manifest, names) {
  const index = names.findIndex((n) => is_accepted(manifest, n));
  if (index < 0) return { refusal: refusal_for(manifest, names) };
  if (names.length === 1) return { index, note: null };
  const winner = String(names[index]);
  const kind = winner.includes(".") ? "." + extension_of(winner) : "usable";
  return {
    index,
    note: `You dropped ${names.length} files — this one is the ${kind} one, so that's the one being used: “${shown_base(winner)}”.`,
  };
}
