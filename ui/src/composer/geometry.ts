// Position and size of the floating composer: where it opens, dragging the header and
// resizing from its edges and corners.

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export const DEFAULT_W = 720;
export const DEFAULT_H = 560;
export const MIN_W = 420;
export const MIN_H = 320;
export const MINIMIZED_W = 320;

export function viewportNow(): Viewport {
  const width = typeof window !== "undefined" && window.innerWidth > 0 ? window.innerWidth : 1280;
  const height = typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 800;
  return { width, height };
}

export function initialBox(v: Viewport): Box {
  return {
    x: Math.max(24, v.width - DEFAULT_W - 32),
    y: Math.max(24, v.height - DEFAULT_H - 32),
    w: DEFAULT_W,
    h: DEFAULT_H,
  };
}

const clamp = (n: number, lo: number, hi: number) => Math.min(Math.max(n, lo), Math.max(lo, hi));

/** The header moved by (dx, dy): the window keeps a grip inside the viewport. */
export function dragged(start: Box, dx: number, dy: number, v: Viewport): Box {
  return { ...start, x: clamp(start.x + dx, 0, v.width - 80), y: clamp(start.y + dy, 0, v.height - 40) };
}

/** Which edges a handle moves: "n", "s", "e", "w" and the corners "ne", "nw", "se", "sw". */
export type Handle = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

export const HANDLES: Handle[] = ["n", "s", "e", "w", "ne", "nw", "se", "sw"];

/** The box resized by a pointer move; at the minimum size the opposite edge stays where it was. */
export function resized(start: Box, handle: Handle, dx: number, dy: number, v: Viewport): Box {
  let { x, y, w, h } = start;
  const right = start.x + start.w;
  const bottom = start.y + start.h;
  if (handle.includes("e")) w = Math.max(MIN_W, start.w + dx);
  if (handle.includes("s")) h = Math.max(MIN_H, start.h + dy);
  if (handle.includes("w")) {
    w = Math.max(MIN_W, start.w - dx);
    x = right - w;
  }
  if (handle.includes("n")) {
    h = Math.max(MIN_H, start.h - dy);
    y = bottom - h;
  }
  // Clipped to the viewport: no edge may leave it.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  w = Math.min(w, v.width - x);
  h = Math.min(h, v.height - y);
  return { x, y, w, h };
}

export function cursorFor(handle: Handle): string {
  return `${handle}-resize`;
}
