// Mark-up of every view as one HTML string. Every text that comes from the
// manifest, a report, a run answer or the state goes through escape_html.
import { escape_html as e } from "./escape.js";

export const GENERIC_ERROR_TITLE =
  "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.";
export const GENERIC_REASSURANCE = "Your original file is exactly as it was — nothing has been changed.";

// Numbers are the one thing inserted unescaped; a value that only claims to
// be one (a report or a picture record can hold anything) goes in as text.
function num(value) {
  return Number.isFinite(value) ? String(value) : e(value ?? "");
}

function header(manifest) {
  const endorsement = manifest.brand?.endorsement ?? "by Brantwick";
  return (
    `<header class="app-header">` +
    `<div class="app-title">` +
    `<span class="endorsement"><b>${e(endorsement)}</b></span>` +
    `<h1>${e(manifest.productName)}</h1>` +
    `<span class="tagline">${e(manifest.tagline ?? "")}</span>` +
    `</div>` +
    `<div class="badges">` +
    `<div class="safe-badge" title="This app only reads your files. Originals are never changed."><span class="dot"></span>Read-only &middot; originals never changed</div>` +
    `<div class="safe-badge" title="Your notes are read on this computer and are never uploaded."><span class="dot"></span>Local-only &middot; your file never leaves this computer</div>` +
    `</div>` +
    `</header>`
  );
}

function footer(manifest, present) {
  let html =
    `<footer class="app-footer">` +
    `<div>Your notes are read on this computer and are never uploaded — no account, no cloud, nothing sent anywhere.</div>`;
  if (manifest.formatNotice) html += `<div class="notice">${e(manifest.formatNotice)}</div>`;
  if (!present) html += `<div>Development preview — running in a browser, not the packaged desktop app.</div>`;
  return html + `</footer>`;
}

function input_card(state, manifest) {
  const label = manifest.inputLabel;
  let zone;
  if (state.inputPath) {
    zone =
      `<div class="chosen">${e(state.inputPath)}</div>` +
      `<div class="hint">Drag in another, or click to choose a different one.</div>`;
  } else {
    zone =
      `<div class="icon">&#128193;</div>` +
      `<div><strong>${e(label ?? "Choose a file")}</strong></div>` +
      `<div class="hint">Drag one in, or click to browse.</div>` +
      `<div class="hint">${e(manifest.inputHint ?? "")}</div>`;
  }
  const msg = state.dropMessage
    ? `<p class="drop-msg ${state.dropMessage.tone}">${e(state.dropMessage.text)}</p>`
    : "";
  return (
    `<section class="card">` +
    `<div class="step-label">Step 1 · Free</div>` +
    `<h2>${e(label ?? "Choose what to look inside")}</h2>` +
    `<div class="dropzone" id="dropzone" role="button" tabindex="0" aria-label="${e(label ?? "Choose input")} — press Enter to browse, or drag a file here" aria-describedby="drop-msg">${zone}</div>` +
    `<div id="drop-msg" class="drop-msg-region" role="status" aria-live="polite">${msg}</div>` +
    `<div class="actions"><button class="btn btn-primary" id="scan-btn"${state.inputPath ? "" : " disabled"}>See what's recoverable — free</button></div>` +
    `<p class="hint">The free preview reads your file and shows you exactly what's inside. Nothing is exported and nothing is changed until you say so.</p>` +
    `</section>`
  );
}

function working_card(state, label) {
  return (
    `<section class="card" aria-live="polite">` +
    `<div class="step-label">${label}</div>` +
    `<h2><span class="spinner" role="status" aria-label="Working"></span>\u00a0 Reading your file…</h2>` +
    `<p class="hint">Looking inside <strong>${e(state.inputPath ?? "")}</strong>. Your original is only ever read — never changed.</p>` +
    `</section>`
  );
}

function integrity_card(lines) {
  if (lines.length === 0) return "";
  let html =
    `<section class="card integrity-card">` +
    `<h2><span class="shield" aria-hidden="true">&#10003;</span> ${e(lines[0])}</h2>`;
  if (lines.length > 1) {
    html +=
      `<details><summary>How we checked</summary><ul class="highlights">` +
      lines.slice(1).map((l) => `<li>${e(l)}</li>`).join("") +
      `</ul></details>`;
  }
  return html + `</section>`;
}

function section_body(section) {
  if (section.kind === "table") {
    // The "#" column holds page numbers, which must never break.
    const cell = (text, n) => (section.columns[n] === "#" ? `<td class="num">${e(text)}</td>` : `<td>${e(text)}</td>`);
    return (
      `<table><thead><tr>` +
      section.columns.map((c) => `<th scope="col">${e(c)}</th>`).join("") +
      `</tr></thead><tbody>` +
      section.rows.map((row) => `<tr>${row.map(cell).join("")}</tr>`).join("") +
      `</tbody></table>`
    );
  }
  return `<ul class="highlights">${section.items.map((i) => `<li>${e(i)}</li>`).join("")}</ul>`;
}

function gallery(proof, manifest) {
  if (!proof || proof.thumbs.length === 0) return "";
  const vp = manifest.visualProof ?? {};
  const template = vp.altTemplate ?? "Recovered picture {i} of {total} from your file";
  const title = vp.title ?? "";
  const figures = proof.thumbs
    .map((t, n) => {
      const alt = template
        .replaceAll("{i}", String(n + 1))
        .replaceAll("{total}", String(proof.totalFound))
        .replaceAll("{name}", String(t.name ?? ""));
      const ratio = t.width && t.height ? `${num(t.width)} / ${num(t.height)}` : "1 / 1";
      // A real data URL has nothing to escape; anything else must stay an attribute.
      return (
        `<figure class="proof-thumb" style="aspect-ratio: ${ratio}">` +
        `<img src="${e(t.dataUrl)}" width="${num(t.width)}" height="${num(t.height)}" decoding="async" alt="${e(alt)}">` +
        `</figure>`
      );
    })
    .join("");
  return (
    `<div class="proof-block">` +
    `<h3>${e(title)}</h3>` +
    `<p class="proof-intro">${e(vp.intro ?? "")}</p>` +
    `<div class="proof-gallery" role="group" aria-label="${e(title)}">${figures}</div>` +
    `</div>`
  );
}

function results_card(model, proof, manifest) {
  const tallies =
    model.tallies.length > 0
      ? `<div class="tallies">` +
        model.tallies
          .map((t) => `<div class="tally ${t.tone}"><div class="n">${num(t.value)}</div><div class="lbl">${e(t.label)}</div></div>`)
          .join("") +
        `</div>`
      : "";
  const sections = model.sections
    .map(
      (s) =>
        `<div class="preview-section"><h3>${e(s.title)}</h3>${section_body(s)}` +
        (s.note ? `<p class="hint">${e(s.note)}</p>` : "") +
        `</div>`,
    )
    .join("");
  return (
    `<section class="card">` +
    `<div class="step-label">Step 2 · Your free preview</div>` +
    `<h2>Here's what's in your file</h2>` +
    `<p class="headline">${e(model.headline)}</p>` +
    tallies +
    sections +
    gallery(proof, manifest) +
    `<div class="actions"><button class="btn btn-ghost" id="reset-btn">Preview another file</button></div>` +
    `</section>`
  );
}

function limitations_card(limitations) {
  if (limitations.length === 0) return "";
  return (
    `<section class="card"><h2>What this tool can't do yet</h2>` +
    `<ul class="highlights">${limitations.map((l) => `<li>${e(l)}</li>`).join("")}</ul></section>`
  );
}

function export_card(model) {
  return (
    `<section class="card export-card">` +
    `<div class="step-label">Step 3</div>` +
    `<h2>Export your recovered data</h2>` +
    `<p class="hint">Exporting this file will write:</p>` +
    `<ul class="highlights">${model.exportPreview.map((l) => `<li>${e(l)}</li>`).join("")}</ul>` +
    `<div class="actions">` +
    `<button class="btn btn-gold" id="export-btn">Export to a folder…</button>` +
    `<button class="btn btn-ghost" id="reset-btn">Preview another file</button>` +
    `</div>` +
    `</section>`
  );
}

function preview_screen(state, manifest) {
  const model = state.preview;
  return (
    integrity_card(model.integrity) +
    results_card(model, state.proof, manifest) +
    limitations_card(model.limitations) +
    export_card(model)
  );
}

function done_card(state) {
  return (
    `<section class="card">` +
    `<div class="done-banner">&#10003; Exported — and your original is still untouched</div>` +
    `<p class="hint">Your recovered data was written to:<br><strong>${e(state.exportDir ?? "")}</strong></p>` +
    `<div class="actions">` +
    `<button class="btn btn-primary" id="reveal-btn">Show me the folder</button>` +
    `<button class="btn btn-ghost" id="reset-btn">Preview another file</button>` +
    `</div>` +
    `</section>`
  );
}

function error_card(state) {
  const friendly = state.preview?.friendlyError;
  const [title, why, reassurance, button] = friendly
    ? [friendly.title, friendly.why, friendly.reassurance, "Try a different file"]
    : [GENERIC_ERROR_TITLE, state.errorMessage ?? "The scan couldn't finish.", GENERIC_REASSURANCE, "Start over"];
  return (
    `<section class="card">` +
    `<div class="friendly-error" role="alert">` +
    `<h2>${e(title)}</h2><p>${e(why)}</p><p><strong>${e(reassurance)}</strong></p>` +
    `</div>` +
    `<div class="actions"><button class="btn btn-ghost" id="reset-btn">${button}</button></div>` +
    `</section>`
  );
}

function view(state, manifest) {
  switch (state.phase) {
    case "idle":
    case "chosen":
      return input_card(state, manifest);
    case "scanning":
      return working_card(state, "Step 2 · Free preview");
    case "exporting":
      return working_card(state, "Step 4 · Exporting");
    case "preview":
      return preview_screen(state, manifest);
    case "done":
      return done_card(state);
    default:
      return error_card(state);
  }
}

export function render_page(state, manifest, present) {
  return header(manifest) + `<main>${view(state, manifest)}</main>` + footer(manifest, present);
}
