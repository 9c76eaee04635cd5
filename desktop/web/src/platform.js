// Every operation the page needs of the outside world. Inside the desktop
// shell they go through the bridge modules, loaded on first use; in a plain
// browser they go to a development server when one answers, otherwise they
// are simulated so the page can still be worked on.

export const BRIDGE_LOADERS = {
  core: () => import("./bridge/core.js"),
  dialog: () => import("./bridge/dialog/index.js"),
  webview: () => import("./bridge/webview.js"),
};

export const SIMULATED_STATUS = "Simulated preview — no real file was read.";
const SIMULATED_DELAY_MS = 700;

export function bridge_present(win) {
  return typeof win.__VELLORIN_IPC__ !== "undefined";
}

// Shell commands reject with plain strings; failed module loads and failed
// development requests reject with Error objects.
export function rejection_text(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

function load_once(loader) {
  let pending = null;
  return () => {
    if (!pending) {
      pending = loader().catch((err) => {
        pending = null; // a later use may try again
        throw err;
      });
    }
    return pending;
  };
}

function simulated_response(inputPath, exportDir) {
  const pages = [
    { index: 1, title: "Welcome", text: "This is what a recovered page looks like.\nNo real file was read.", read_only: false },
    { index: 2, title: "Meeting notes", text: "Agenda, actions and decisions.", read_only: false },
    { index: 3, title: "Ideas", text: "Things to try next.", read_only: false },
  ];
  const report = {
    source_path: inputPath,
    parser_status: SIMULATED_STATUS,
    page_count: pages.length,
    has_password_protected_content: false,
    recovered_char_count: pages.reduce((n, p) => n + p.text.length, 0),
    pages,
    attachments: [],
    catalogued_objects: [],
    limitations: [],
  };
  return {
    exitCode: 0,
    reportJson: JSON.stringify(report, null, 2),
    stderr: "",
    stdout: "",
    exportDir: exportDir ?? "(preview)",
  };
}

export function create_platform({
  win = window,
  loaders = BRIDGE_LOADERS,
  sleep = (ms) => new Promise((resolve) => win.setTimeout(resolve, ms)),
  log = console,
  manifest,
}) {
  const core = load_once(loaders.core);
  const dialog = load_once(loaders.dialog);
  const webview = load_once(loaders.webview);
  const present = () => bridge_present(win);
  const fetch_fn = (...args) => win.fetch(...args);

  async function invoke(cmd, args) {
    return (await core()).invoke(cmd, args);
  }

  async function dev_server() {
    try {
      const res = await fetch_fn("/__vellor/ping");
      return res.ok;
    } catch {
      return false;
    }
  }

  async function dev_get(path, key) {
    const res = await fetch_fn(path);
    if (!res.ok) throw new Error(`${path} answered ${res.status}`);
    return (await res.json())[key];
  }

  async function dev_post(path, body) {
    return fetch_fn(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  }

  async function open_dialog(options, dev_path, dev_key, simulated) {
    if (present()) return (await dialog()).open(options);
    if (await dev_server()) return dev_get(dev_path, dev_key);
    return simulated;
  }

  return {
    present,

    choose_input(options) {
      const first = (manifest.acceptedExtensions ?? [])[0];
      const ext = first === undefined ? "file" : String(first).replace(/^\./, "");
      return open_dialog(options, "/__vellor/sample", "samplePath", `/Users/you/Documents/Example.${ext}`);
    },

    choose_folder(options) {
      return open_dialog(options, "/__vellor/export-dir", "exportDir", "/Users/you/Desktop/Recovered");
    },

    async ask_yes_no(message, title) {
      if (present()) {
        const answer = await invoke("plugin:dialog|message", { message, title, kind: "warning", buttons: "YesNo" });
        return answer === "Yes";
      }
      return win.confirm(message);
    },

    async run_vellor(args) {
      if (present()) return invoke("run_vellor", args);
      if (await dev_server()) {
        const { phase, inputPath, exportDir } = args;
        const res = await dev_post("/__vellor/run", { phase, inputPath, exportDir });
        if (!res.ok) throw new Error("Dev bridge run failed: " + (await res.text()));
        return res.json();
      }
      await sleep(SIMULATED_DELAY_MS);
      return simulated_response(args.inputPath, args.exportDir);
    },

    async make_thumbnails(args) {
      if (present()) return invoke("make_thumbnails", args);
      if (await dev_server()) {
        const res = await dev_post("/__vellor/thumbs", args);
        if (!res.ok) throw new Error(`/__vellor/thumbs answered ${res.status}`);
        return (await res.json()).thumbs;
      }
      return [];
    },

    async reveal(path) {
      if (present()) return invoke("reveal_in_folder", { path });
      log.log("[preview] would reveal:", path);
      return null;
    },

    async subscribe_drops(handler) {
      return (await webview()).getCurrentWebview().onDragDropEvent(handler);
    },

    // Gives the staged path of a file dropped on the page, or null when the
    // file's bare name has to do.
    async stage_drop(file) {
      if (present() || !(await dev_server())) return null;
      try {
        const res = await fetch_fn(`/__vellor/stage-drop?name=${encodeURIComponent(file.name)}`, {
          method: "POST",
          headers: { "Content-Type": "application/octet-stream" },
          body: await file.arrayBuffer(),
        });
        if (!res.ok) return null;
        const { path } = await res.json();
        return typeof path === "string" ? path : null;
      } catch {
        return null;
      }
    },
  };
}
