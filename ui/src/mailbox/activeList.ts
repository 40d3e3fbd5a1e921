// The list on screen, as the keyboard's j/k moves see it.
import type { MessageSummary } from "./types";

export interface ActiveList {
  heads: () => MessageSummary[];
  /** The row the keys move from: the selected one, else the one last closed; -1 for none. */
  activeIndex: () => number;
  isSelected: (head: MessageSummary) => boolean;
  /** Moves the selection (and the reader's header) to a row without opening it. */
  point: (head: MessageSummary) => void;
  /** Opens a row's mail; the promise, if any, settles when the opening is done. */
  open: (head: MessageSummary) => void | Promise<void>;
  reveal: (index: number) => void;
  /** Whether rows beyond the loaded ones may come; asks for them (once at a time). */
  more: () => boolean;
}

/**
 * How long the selection must rest on a row before its mail opens. A held key
 * repeats every 30 to 40 ms: while keys come that fast, only the selection
 * moves, and the mail opens where the keys stop. A key pressed REST_MS or more
 * after the one before, with no opening of the keys' on its way, opens at once:
 * a single key waits for nothing, and a held key opens at most its first mail
 * and its last.
 */
export const REST_MS = 50;

let active: ActiveList | null = null;
let resting: ReturnType<typeof setTimeout> | null = null;
// When the last key was pressed (its event's time: keys the page takes late, behind a
// mail being drawn, still count as the held key they were).
let keyAt = -Infinity;
// The keys' opening still on its way.
let underWay: Promise<void> | null = null;
// A j past the loaded rows, waiting for the next page to land.
let beyond: ActiveList | null = null;

export function setActiveList(list: ActiveList | null) {
  if (list !== active) stopWaiting();
  active = list;
}

function stopWaiting() {
  if (resting !== null) clearTimeout(resting);
  resting = null;
  beyond = null;
  // Another list's keys start from rest.
  keyAt = -Infinity;
  underWay = null;
}

/** A j or k, pressed at `pressedAt` (the key event's time, on the page's clock). */
export function selectRelative(delta: 1 | -1, pressedAt: number = performance.now()) {
  const list = active;
  if (!list) return;
  const afterRest = pressedAt - keyAt >= REST_MS;
  keyAt = pressedAt;
  const heads = list.heads();
  const at = list.activeIndex();
  const next = at < 0 ? (delta > 0 ? 0 : heads.length - 1) : at + delta;
  if (next >= heads.length && delta > 0 && list.more()) {
    // The key is kept until the next page is there.
    beyond = list;
    return;
  }
  if (next < 0 || next >= heads.length) return;
  beyond = null;
  moveTo(list, heads[next], next, afterRest);
}

function moveTo(list: ActiveList, head: MessageSummary, index: number, afterRest: boolean) {
  list.reveal(index);
  if (resting !== null) clearTimeout(resting);
  resting = null;
  if (afterRest && underWay === null) {
    openNow(list, head);
    return;
  }
  list.point(head);
  resting = setTimeout(() => {
    resting = null;
    // A click, Escape or a refresh may have moved the selection meanwhile.
    if (active === list && list.isSelected(head)) openNow(list, head);
  }, REST_MS);
}

function openNow(list: ActiveList, head: MessageSummary) {
  const done = Promise.resolve(list.open(head)).catch(() => undefined);
  underWay = done;
  void done.then(() => {
    if (underWay === done) underWay = null;
  });
}

/** The list's rows changed: a key waiting past the last row moves on, if a row came. */
export function rowsChanged() {
  const list = beyond;
  if (!list || list !== active) return;
  const heads = list.heads();
  const at = list.activeIndex();
  if (at + 1 < heads.length) {
    beyond = null;
    moveTo(list, heads[at + 1], at + 1, false);
  } else if (!list.more()) beyond = null;
}
