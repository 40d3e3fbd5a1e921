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

/** How many rows before the last loaded one a key going down asks for the next page. */
export const PAGE_AHEAD = 20;

let active: ActiveList | null = null;
let resting: ReturnType<typeof setTimeout> | null = null;
// When the last key was pressed (its event's time: keys the page takes late, behind a
// mail being drawn, still count as the held key they were).
let keyAt = -Infinity;
// The keys' opening still on its way.
let underWay: Promise<void> | null = null;
// A j past the loaded rows, waiting for the next page to land; and whether that wait put
// off the opening of the row the keys are on.
let beyond: ActiveList | null = null;
let putOff = false;

export function setActiveList(list: ActiveList | null) {
  if (list !== active) stopWaiting();
  active = list;
}

/** The list shows another folder: what its keys were doing (a page awaited, an opening resting) was the old one's. */
export function keysStartAfresh() {
  stopWaiting();
}

function stopWaiting() {
  if (resting !== null) clearTimeout(resting);
  resting = null;
  beyond = null;
  putOff = false;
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
    // The key is kept until the next page is there; the selection is not resting meanwhile.
    beyond = list;
    if (resting !== null) {
      clearTimeout(resting);
      resting = null;
      putOff = true;
    }
    return;
  }
  if (next < 0 || next >= heads.length) return;
  beyond = null;
  putOff = false;
  moveTo(list, heads[next], next, afterRest);
  // Keys going down ask for the next page before they reach the last row, so that they need not wait for it.
  if (delta > 0 && next >= heads.length - PAGE_AHEAD) list.more();
}

function moveTo(list: ActiveList, head: MessageSummary, index: number, afterRest: boolean) {
  list.reveal(index);
  if (resting !== null) clearTimeout(resting);
  resting = null;
  list.point(head);
  if (afterRest && underWay === null) {
    // The moved selection is drawn first: a key shows at once even when its mail is long to lay out.
    track(nextFrame().then(() => openIfSelected(list, head)));
    return;
  }
  openAfterRest(list, head);
}

function openAfterRest(list: ActiveList, head: MessageSummary) {
  resting = setTimeout(() => {
    resting = null;
    // Keys held up behind a long task (a page of rows drawn) may still wait to be taken:
    // they move the selection before the next frame, and the mail they passed stays shut.
    track(nextFrame().then(() => openIfSelected(list, head)));
  }, REST_MS);
}

const nextFrame = () => new Promise<void>((drawn) => requestAnimationFrame(() => drawn()));

async function openIfSelected(list: ActiveList, head: MessageSummary) {
  // A key, a click, Escape or a refresh may have moved the selection meanwhile.
  if (active === list && list.isSelected(head)) await list.open(head);
}

function track(opening: Promise<void>) {
  const done = opening.catch(() => undefined);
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
    putOff = false;
    moveTo(list, heads[at + 1], at + 1, false);
  } else if (!list.more()) {
    // No row came: the keys stopped on the last one, whose opening the wait put off.
    beyond = null;
    if (putOff && at >= 0) openAfterRest(list, heads[at]);
    putOff = false;
  }
}
