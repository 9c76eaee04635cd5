import { invoke, transformCallback, untransformCallback } from "./core.js";

const DRAG_EVENTS = [
  "vellorin://drag-enter",
  "vellorin://drag-over",
  "vellorin://drag-drop",
  "vellorin://drag-leave",
];
const LABEL = "main";

async function unlistenAll(listening) {
  for (const { event, eventId } of listening) {
    await invoke("plugin:event|unlisten", { event, eventId });
  }
}

async function onDragDropEvent(handler) {
  const handlerId = transformCallback((event) => handler(event));
  const target = { kind: "Webview", label: LABEL };
  const listening = [];
  try {
    for (const event of DRAG_EVENTS) {
      const eventId = await invoke("plugin:event|listen", { event, target, handler: handlerId });
      listening.push({ event, eventId });
    }
  } catch (err) {
    // Half a subscription would deliver "enter" without "drop": undo it.
    await unlistenAll(listening).catch(() => {});
    untransformCallback(handlerId);
    throw err;
  }
  return async () => {
    try {
      await unlistenAll(listening);
    } finally {
      untransformCallback(handlerId);
    }
  };
}

export function getCurrentWebview() {
  return { label: LABEL, onDragDropEvent };
}
