// Turns a preview run's answer into the worded preview, or into a friendly
// explanation when the section could not be read. Pure: no calls, no state.

export const REASSURANCE = "Your original file is exactly as it was — nothing has been changed.";
export const FRIENDLY_TITLE =
  "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.";

const PAGE_ROWS = 12;
const FIRST_LINE_UNITS = 80;

function plural(count, singular, pluralForm) {
  return count === 1 ? singular : pluralForm;
}

function is_object(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function text_of(value) {
  return value === undefined || value === null ? "" : String(value);
}

function count_of(value) {
  return value === undefined || value === null ? 0 : value;
}

function list_of(value) {
  return Array.isArray(value) ? value : [];
}

function has_key(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

export function format_bytes(n) {
  if (n < 1024) return `${n} bytes`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  // Tenths as a whole number keeps the half-up rounding exact.
  const tenths = Math.round((n * 10) / 1048576);
  return `${Math.floor(tenths / 10)}.${tenths % 10} MB`;
}

export function explain_unreadable(text) {
  const lower = text_of(text).toLowerCase();
  // The engine calls a truncated file "too small"; "too short" is kept for
  // the same case worded otherwise.
  const renamed = ["too short", "too small", "not a onenote", "unrecognised"];
  if (renamed.some((word) => lower.includes(word))) {
    return "This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive.";
  }
  if (lower.includes("onetoc2")) {
    return "This is a notebook table-of-contents file (.onetoc2). It lists your sections but holds none of your notes — open the .one section files themselves.";
  }
  return "The file didn't read the way a OneNote section normally does, so rather than guess at your notes, the scan stopped.";
}

function digest_start(digest) {
  return text_of(digest).slice(0, 12) + "…";
}

export function integrity_line(response) {
  const integrity = response?.integrity;
  if (!is_object(integrity)) return null;
  if (typeof integrity.skipped === "string" && integrity.skipped !== "") return null;
  if (integrity.verified === true) {
    return `Your original is untouched — checksum verified (SHA-256 ${digest_start(integrity.before)} identical before and after the scan).`;
  }
  return `Heads-up: the file's checksum changed during the scan (before ${digest_start(integrity.before)}, after ${digest_start(integrity.after)}). Please tell us — this should never happen.`;
}

const INK_WORD = /(?<![\p{L}\p{N}_])ink(?![\p{L}\p{N}_])/u;
const WINDOWS_10 = /windows[\s\S]?10/;

export function limitation_topic(text) {
  const lower = text_of(text).toLowerCase();
  if (lower.includes("password") || lower.includes("decrypt")) return "password";
  if (INK_WORD.test(lower) || lower.includes("handwriting")) return "ink";
  if (WINDOWS_10.test(lower) || lower.includes("uwp")) return "uwp";
  return null;
}

function merge_limitations(own, extra) {
  const merged = [...own];
  for (const text of extra) {
    if (merged.includes(text)) continue;
    const topic = limitation_topic(text);
    if (topic !== null && merged.some((t) => limitation_topic(t) === topic)) continue;
    merged.push(text);
  }
  return merged;
}

function base_name(path) {
  const text = text_of(path);
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

function unreadable(report, explanation) {
  const status = is_object(report) ? text_of(report.parser_status) : "";
  return {
    ok: false,
    headline: "",
    tallies: [],
    sections: [],
    integrity: status !== "" ? [status] : [],
    limitations: is_object(report) ? list_of(report.limitations).map(text_of) : [],
    exportPreview: [],
    artefactPaths: [],
    friendlyError: { title: FRIENDLY_TITLE, why: explanation, reassurance: REASSURANCE },
  };
}

function size_text(attachment) {
  const size = count_of(attachment.size);
  switch (attachment.written_as) {
    case "preview-thumbnail":
      return `${format_bytes(count_of(attachment.written_bytes))} preview · ${format_bytes(size)} original`;
    case "not-written":
      return `${format_bytes(size)} (not written this run)`;
    default:
      return format_bytes(size);
  }
}

function read_onenote_report(report, response) {
  const console_text = text_of(response.stderr) + text_of(response.stdout);
  if (!is_object(report) || !has_key(report, "page_count")) {
    return unreadable(report, explain_unreadable(console_text));
  }

  const pageCount = count_of(report.page_count);
  const charCount = count_of(report.recovered_char_count);
  const attachments = list_of(report.attachments);
  const attachmentCount = attachments.length;
  if (pageCount === 0 && charCount === 0 && attachmentCount === 0) {
    const source = has_key(report, "parser_status") ? text_of(report.parser_status) : console_text;
    return unreadable(report, explain_unreadable(source));
  }

  const imageCount = attachments.filter((a) => is_object(a) && a.inline_image === true).length;
  const otherCount = attachmentCount - imageCount;
  const fileKind = text_of(report.file_kind);
  const status = text_of(report.parser_status);
  const pages = list_of(report.pages);
  const catalogued = list_of(report.catalogued_objects);

  const tone = (value) => (value > 0 ? "ok" : "neutral");
  const tallies = [
    { label: plural(pageCount, "page", "pages"), value: pageCount, tone: tone(pageCount) },
    { label: plural(charCount, "character of text", "characters of text"), value: charCount, tone: tone(charCount) },
    { label: plural(attachmentCount, "attachment", "attachments"), value: attachmentCount, tone: tone(attachmentCount) },
  ];

  const stats = [];
  if (fileKind !== "") stats.push(`Recognised as: ${fileKind}`);
  if (status !== "") stats.push(status);
  stats.push(`${pageCount} ${plural(pageCount, "page", "pages")} found`);
  if (charCount > 0) {
    stats.push(`${charCount} ${plural(charCount, "character", "characters")} of your note text recovered`);
  } else {
    stats.push("No readable note text was recovered from this section");
  }
  if (attachmentCount > 0) {
    stats.push(
      `${attachmentCount} ${plural(attachmentCount, "embedded file", "embedded files")} recovered (${imageCount} ${plural(imageCount, "image", "images")}, ${otherCount} ${plural(otherCount, "other", "others")})`,
    );
  } else {
    stats.push("No embedded files or images were found in this section");
  }
  if (has_key(report, "objects_seen") && report.objects_seen !== null) {
    stats.push(
      `${report.objects_seen} internal objects were walked inside the file (a structural figure, not a count of your notes)`,
    );
  }
  if (report.has_password_protected_content === true) {
    stats.push(
      "Some content in this section is password-protected. It is flagged and left alone — this tool never decrypts anything.",
    );
  }
  const sections = [{ title: "What's inside", kind: "stats", items: stats }];

  if (pages.length > 0) {
    const rows = pages.slice(0, PAGE_ROWS).map((page) => {
      const p = is_object(page) ? page : {};
      const title = p.title === undefined || p.title === null ? "(untitled page)" : String(p.title);
      const firstLine = text_of(p.text).split("\n", 1)[0].slice(0, FIRST_LINE_UNITS);
      return [text_of(p.index), title, firstLine];
    });
    const section = { title: "Your pages", kind: "table", columns: ["#", "Page title", "First line of text"], rows };
    if (pages.length > PAGE_ROWS) {
      section.note = `Showing the first ${PAGE_ROWS} of ${pages.length} pages — all of them are written out when you export.`;
    }
    sections.push(section);
  }

  if (attachmentCount > 0) {
    sections.push({
      title: "Files found inside your notes",
      kind: "table",
      columns: ["File", "Kind", "Size"],
      rows: attachments.map((a) => {
        const att = is_object(a) ? a : {};
        return [
          att.file_name === undefined || att.file_name === null ? "(unnamed)" : String(att.file_name),
          att.kind === undefined || att.kind === null ? "unrecognised" : String(att.kind),
          size_text(att),
        ];
      }),
    });
  }

  if (catalogued.length > 0) {
    sections.push({
      title: "Seen inside, but not written out",
      kind: "list",
      items: catalogued.map((o) => {
        const reason = is_object(o) ? text_of(o.reason) : "";
        return reason !== "" ? reason : "an object the engine could not identify";
      }),
      note: "Listed rather than guessed at. Nothing here is invented or reconstructed.",
    });
  }

  const integrity = [];
  if (status !== "") integrity.push(status);
  if (pages.some((p) => is_object(p) && p.read_only === true)) {
    integrity.push("Some pages were marked read-only in OneNote; they are recovered exactly as stored.");
  }

  const exportDir = text_of(response.exportDir);
  const folder = exportDir.replace(/[/\\]+$/, "");
  const artefactPaths = [];
  const exportPreview = [];
  if (exportDir !== "") {
    artefactPaths.push(`${folder}/index.html`);
    for (const a of attachments) {
      const name = is_object(a) ? text_of(a.file_name) : "";
      if (name !== "") artefactPaths.push(`${folder}/attachments/${name}`);
    }
    exportPreview.push("index.html — your notebook, openable in any browser");
  }
  if (pageCount > 0) exportPreview.push(`${pageCount} ${plural(pageCount, "page file", "page files")} (one HTML file per page)`);
  if (attachmentCount > 0) exportPreview.push(`${attachmentCount} ${plural(attachmentCount, "embedded file", "embedded files")}, saved at full original quality`);
  exportPreview.push("A plain-text copy of every recovered note");

  const sourcePath = text_of(report.source_path);
  const name = sourcePath === "" ? "your section" : base_name(sourcePath);
  const headline =
    `Read “${name}”: ${pageCount} ${plural(pageCount, "page", "pages")}, ` +
    `${charCount} ${plural(charCount, "character", "characters")} of note text, ` +
    `${attachmentCount} ${plural(attachmentCount, "attachment", "attachments")}.`;

  return {
    ok: true,
    headline,
    tallies,
    sections,
    integrity,
    limitations: list_of(report.limitations).map(text_of),
    exportPreview,
    artefactPaths,
    friendlyError: null,
  };
}

const REPORT_READERS = { onenote: read_onenote_report };

export function build_preview_model(manifest, response) {
  const reportJson = text_of(response?.reportJson);
  let report = null;
  if (/\S/.test(reportJson)) {
    try {
      report = JSON.parse(reportJson);
    } catch {
      report = null;
    }
  }
  const reader = REPORT_READERS[manifest.reportKind];
  if (!reader) throw new Error(`no report reader for "${manifest.reportKind}"`);
  const model = reader(report, response ?? {});

  const line = integrity_line(response);
  if (line !== null) model.integrity.unshift(line);
  model.limitations = merge_limitations(model.limitations, list_of(manifest.limitations));
  return model;
}
