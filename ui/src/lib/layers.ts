// Dialog layers bound to the history, so that the system back button or gesture
// closes the topmost dialog, drawer or full-screen view.
import { useEffect, useRef } from "react";

interface Layer {
  id: number;
  close: () => void;
}

const KEY = "veltaLayer";
const stack: Layer[] = [];
let counter = 0;
let installed = false;

function stateId(): number {
  const s = history.state as Record<string, unknown> | null;
  const v = s && typeof s === "object" ? Number(s[KEY]) : 0;
  return Number.isFinite(v) ? v : 0;
}

function push(id: number) {
  const s = history.state && typeof history.state === "object" ? history.state : {};
  history.pushState({ ...s, [KEY]: id }, "");
}

function onPopState() {
  const id = stateId();
  const over = stack.filter((l) => l.id > id);
  if (over.length === 0) {
    // A stale entry of a layer that closed by itself: skip it.
    if (id !== 0 && !stack.some((l) => l.id === id)) history.back();
    return;
  }
  const top = over[over.length - 1];
  top.id = ++counter;
  push(top.id);
  top.close();
}

export function openLayer(close: () => void): Layer {
  if (!installed) {
    window.addEventListener("popstate", onPopState);
    installed = true;
  }
  const layer: Layer = { id: ++counter, close };
  stack.push(layer);
  push(layer.id);
  return layer;
}

export function closeLayer(layer: Layer) {
  const i = stack.indexOf(layer);
  if (i < 0) return;
  stack.splice(i, 1);
  const id = layer.id;
  setTimeout(() => {
    if (stateId() === id) history.back();
  }, 0);
}

/** Registers a layer while `open` is true; the back button calls `close`. */
export function useLayer(open: boolean, close: () => void) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const layer = openLayer(() => closeRef.current());
    return () => closeLayer(layer);
  }, [open]);
}
