import { invoke } from "../core.js";

// Resolves with the chosen path, or null when the user cancels.
export function open(options = {}) {
  return invoke("plugin:dialog|open", { options });
}
