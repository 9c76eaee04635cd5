// The page module: one UiState, one render, the handlers and the flows.
import { extension_of, nothing_came_through, pick_acceptable } from "./input_choice.js";
import { rejection_text } from "./platform.js";
import { build_preview_model } from "./preview_model.js";
import { render_page } from "./views.js";

const FOLDER_REFUSAL = "That folder already has something in it";
// The window opens the page with this fragment when the view's process died
// under the page before.
const RESTARTED_FRAGMENT = "#restarted";
const VIEW_RESTARTED =
  "Sorry — the view stopped unexpectedly, so I’ve started it again. Your original file hasn’t been touched.";

export function initial_state() {
  return {
    phase: "idle",
    inputPath: null,
    preview: null,
    proof: null,
    exportDir: null,
    errorMessage: null,
    dropMessage: null,
  };
}

export function input_dialog_options(manifest) {
  const options = { multiple: false, directory: manifest.inputMode === "folder" };
  const exts = manifest.acceptedExtensions ?? [];
  if (manifest.inputMode === "file" && exts.length > 0) {
    options.filters = [{ name: "Supported files", extensions: exts }];
  }
  return options;
}

// The first non-blank stderr line as written; else the console summary
// without its banner; else a fixed sentence.
export function export_failure_text(response) {
  const stderrLine = String(response.stderr ?? "")
    .split("\n")
    .find((line) => /\S/.test(line));
  if (stderrLine !== undefined) return stderrLine;
  const summary = String(response.stdout ?? "")
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "" && !/^=+$/.test(line) && line !== "OneNote .one Notebook Vellor")
    .join(" ");
  return summary !== "" ? summary : "The export run didn't finish cleanly.";
}

// make_thumbnails answers records of its own making, but the page takes
// only what it can show: a picture data URL and a size in numbers.
export function is_thumbnail(record) {
  return (
    record !== null &&
    typeof record === "object" &&
    typeof record.dataUrl === "string" &&
    record.dataUrl.startsWith("data:image/") &&
    Number.isFinite(record.width) &&
    Number.isFinite(record.height)
  );
}

function picture_extensions(manifest) {
  return (manifest.visualProof?.sourceExtensions ?? []).map((x) => String(x).replace(/^\./, "").toLowerCase());
}

// The artefact paths that are pictures, in order: what the preview asks
// make_thumbnails about (the first maxShown of them).
export function picture_candidates(manifest, artefactPaths) {
  const exts = picture_extensions(manifest);
  if (!manifest.visualProof || exts.length === 0) return [];
  return artefactPaths.filter((p) => exts.includes(extension_of(p)));
}

export function create_app({ win = window, manifest, platform, log = console }) {
  const doc = win.document;
  const state = initial_state();
  const root = doc.getElementById("app");
  // One dialog or run at a time: a flow holds this from the click that starts
  // it until it has settled, and other clicks meanwhile are ignored (the
  // preview screen stays live while a dialog or question is open over it).
  let busy = false;

  function one_at_a_time(flow) {
    return async () => {
      if (busy) return;
      busy = true;
      try {
        await flow();
      } finally {
        busy = false;
      }
    };
  }

  function render() {
    root.innerHTML = render_page(state, manifest, platform.present());
    bind();
  }

  function set_highlight(zone, on) {
    zone.classList.toggle("drag-over", on);
    if (on) zone.setAttribute("aria-dropeffect", "copy");
    else zone.removeAttribute("aria-dropeffect");
  }

  function refuse(text) {
    state.dropMessage = { tone: "warn", text };
    render();
  }

  function take_input(path, note) {
    state.inputPath = path;
    state.phase = "chosen";
    state.dropMessage = note ? { tone: "info", text: note } : null;
    render();
    doc.getElementById("dropzone")?.focus();
  }

  async function choose_with_dialog() {
    let answer;
    try {
      answer = await platform.choose_input(input_dialog_options(manifest));
    } catch {
      return;
    }
    if (typeof answer !== "string") return;
    state.inputPath = answer;
    state.phase = "chosen";
    state.dropMessage = null;
    render();
    // The render took the focused zone away; go on to the next step.
    doc.getElementById("scan-btn")?.focus();
  }

  function on_native_drag(event) {
    const zone = doc.getElementById("dropzone");
    if (!zone) return;
    const payload = event?.payload ?? {};
    if (payload.type === "enter" || payload.type === "over") set_highlight(zone, true);
    else if (payload.type === "leave") set_highlight(zone, false);
    else if (payload.type === "drop") {
      set_highlight(zone, false);
      const paths = Array.isArray(payload.paths) ? payload.paths : [];
      if (paths.length === 0) return refuse(nothing_came_through(manifest));
      const pick = pick_acceptable(manifest, paths);
      if (pick.refusal) return refuse(pick.refusal);
      take_input(paths[pick.index], pick.note);
    }
  }

  async function on_page_drop(files) {
    if (files.length === 0) return refuse(nothing_came_through(manifest));
    const pick = pick_acceptable(
      manifest,
      files.map((f) => f.name),
    );
    if (pick.refusal) return refuse(pick.refusal);
    const file = files[pick.index];
    let staged = null;
    try {
      staged = await platform.stage_drop(file);
    } catch {
      staged = null;
    }
    take_input(typeof staged === "string" ? staged : file.name, pick.note);
  }

  const choose_input = one_at_a_time(() => choose_with_dialog());
  const start_preview = one_at_a_time(() => preview_run());
  const start_export = one_at_a_time(() => export_to_chosen_folder());

  function bind_dropzone(zone) {
    zone.addEventListener("click", () => choose_input());
    zone.addEventListener("keydown", (ev) => {
      if (ev.key !== "Enter" && ev.key !== " ") return;
      ev.preventDefault();
      choose_input();
    });
    // Entering a child of the zone fires leave on the zone itself: count.
    let depth = 0;
    const stop = (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
    };
    zone.addEventListener("dragenter", (ev) => {
      stop(ev);
      depth += 1;
      set_highlight(zone, true);
    });
    zone.addEventListener("dragover", (ev) => {
      stop(ev);
      if (ev.dataTransfer) ev.dataTransfer.dropEffect = "copy";
      set_highlight(zone, true);
    });
    zone.addEventListener("dragleave", (ev) => {
      stop(ev);
      depth -= 1;
      if (depth <= 0) {
        depth = 0;
        set_highlight(zone, false);
      }
    });
    zone.addEventListener("drop", (ev) => {
      stop(ev);
      depth = 0;
      set_highlight(zone, false);
      on_page_drop(Array.from(ev.dataTransfer?.files ?? []));
    });
  }

  function bind() {
    const zone = doc.getElementById("dropzone");
    if (zone) bind_dropzone(zone);
    doc.getElementById("scan-btn")?.addEventListener("click", () => start_preview());
    doc.getElementById("export-btn")?.addEventListener("click", () => start_export());
    doc.getElementById("reveal-btn")?.addEventListener("click", () => reveal());
    for (const button of root.querySelectorAll("#reset-btn")) {
      button.addEventListener("click", () => reset());
    }
  }

  async function collect_visual_proof(model) {
    const vp = manifest.visualProof;
    const candidates = picture_candidates(manifest, model.artefactPaths);
    if (candidates.length === 0) return { thumbs: [], totalFound: 0, elapsedMs: 0 };
    const shown = Math.max(1, vp.maxShown ?? 8);
    const started = win.performance.now();
    let thumbs;
    try {
      thumbs = await platform.make_thumbnails({ paths: candidates.slice(0, shown), maxEdge: vp.thumbMaxEdge ?? 240 });
    } catch {
      thumbs = [];
    }
    return {
      thumbs: Array.isArray(thumbs) ? thumbs.filter(is_thumbnail) : [],
      totalFound: candidates.length,
      elapsedMs: win.performance.now() - started,
    };
  }

  async function preview_run() {
    if (!state.inputPath) return;
    state.phase = "scanning";
    state.proof = null;
    render();
    try {
      const response = await platform.run_vellor({
        inputPath: state.inputPath,
        exportDir: null,
        phase: "preview",
        overwriteConfirmed: false,
      });
      state.preview = build_preview_model(manifest, response);
      if (!state.preview.ok) {
        state.phase = "error";
        render();
        return;
      }
      state.proof = await collect_visual_proof(state.preview);
      const { thumbs, totalFound, elapsedMs } = state.proof;
      if (totalFound > 0) {
        log.log(`[preview] visual proof: ${thumbs.length}/${totalFound} thumbnails in ${Math.round(elapsedMs)}ms`);
      }
      state.phase = "preview";
      render();
    } catch (err) {
      state.preview = null;
      state.phase = "error";
      state.errorMessage = `In plain terms: the vellor tool couldn't start (${rejection_text(err)}).`;
      render();
    }
  }

  async function export_to_chosen_folder() {
    if (!state.inputPath) return;
    let folder;
    try {
      folder = await platform.choose_folder({
        directory: true,
        multiple: false,
        // Opens in the input's own folder, a real one where a typed path can be confirmed.
        defaultPath: state.inputPath.replace(/[\\/][^\\/]*$/, ""),
      });
    } catch {
      return;
    }
    if (typeof folder !== "string") return;
    await run_export(folder, false);
  }

  async function run_export(folder, confirmed) {
    if (!state.inputPath) return;
    state.phase = "exporting";
    render();
    let response;
    try {
      response = await platform.run_vellor({
        inputPath: state.inputPath,
        exportDir: folder,
        phase: "export",
        overwriteConfirmed: confirmed,
      });
    } catch (err) {
      const reason = rejection_text(err);
      if (!confirmed && reason.includes(FOLDER_REFUSAL)) {
        state.phase = "preview";
        state.errorMessage = null;
        render();
        let yes;
        try {
          yes = await platform.ask_yes_no(`${reason}\n\nSave into this folder anyway?`, manifest.productName);
        } catch (question_err) {
          // No answer is no consent: the export stops and says why, unless
          // the user has started over meanwhile.
          if (state.inputPath) export_refused(rejection_text(question_err));
          return;
        }
        if (yes) await run_export(folder, true);
        else await export_to_chosen_folder();
        return;
      }
      return export_refused(reason);
    }
    if (response?.exitCode !== 0) {
      state.phase = "error";
      state.errorMessage = export_failure_text(response ?? {});
      render();
      return;
    }
    state.exportDir = folder;
    state.phase = "done";
    render();
  }

  function export_refused(reason) {
    state.phase = "error";
    state.errorMessage = `In plain terms: the export couldn't run (${reason}).`;
    render();
  }

  function reveal() {
    if (!state.exportDir) return;
    Promise.resolve()
      .then(() => platform.reveal(state.exportDir))
      .catch(() => {});
  }

  function reset() {
    Object.assign(state, initial_state());
    render();
    // The pressed button went with its view; choosing a file comes next.
    doc.getElementById("dropzone")?.focus();
  }

  function install_window_guards() {
    const guard = (ev) => {
      ev.preventDefault();
      if (ev.dataTransfer) ev.dataTransfer.dropEffect = "none";
    };
    win.addEventListener("dragover", guard);
    win.addEventListener("drop", guard);
  }

  async function start() {
    doc.title = `${manifest.productName} — free preview`;
    if (manifest.brand?.tint) doc.documentElement.style.setProperty("--tint", manifest.brand.tint);
    if (win.location?.hash === RESTARTED_FRAGMENT) state.dropMessage = { tone: "info", text: VIEW_RESTARTED };
    render();
    install_window_guards();
    if (platform.present()) {
      try {
        await platform.subscribe_drops(on_native_drag);
      } catch (err) {
        log.warn("Native drag-and-drop is unavailable; the file dialog still works.", err);
      }
    }
  }

  return { state, render, start };
}
