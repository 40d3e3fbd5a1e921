// The list on screen, as the keyboard's j/k moves see it.
import { setKeysAhead } from "../stores/keysAhead";
import type { MessageSummary } from "./types";

export interface ActiveList {
  heads: () => MessageSummary[];
  /** The row the keys move from: the selected one, else the one last closed; -1 for none. */
  activeIndex: () => number;
  /** Opens a row's mail (and marks it read); the promise, if any, settles when the opening is done. */
  open: (head: MessageSummary) => void | Promise<void>;
  reveal: (index: number) => void;
  /** Whether rows beyond the loaded ones may come; asks for them (once at a time). */
  more: () => boolean;
}

/** How many rows before the last loaded one a key going down asks for the next page. */
export const PAGE_AHEAD = 20;

let active: ActiveList | null = null;
// The keys pressed since the last frame, taken together at the next one: each still opens
// its mail, but the list and the reader are drawn once, for the row the last key left.
let queued: (1 | -1)[] = [];
let frameAsked: number | null = null;
// A j past the loaded rows, waiting for the next page to land.
let beyond: ActiveList | null = null;
// The frame after a taking of keys, which draws the selection they moved; and the mails
// waiting for it to be laid out.
let drawing: number | null = null;
let waiting: (() => void)[] = [];
// The keys rest once none came for KEYS_REST_MS: a held key repeats every 25 to 40 ms, and a mail
// laid out between two repeats held the next keys up (each j still opens and marks its mail).
export const KEYS_REST_MS = 45;
let lastKey = -Infinity;
let resting: number | null = null;

/** Settles once the keys pressed so far are taken and the selection they moved is drawn; null when no key is on its way. */
export function keysSettled(): Promise<void> | null {
  if (frameAsked === null && drawing === null && resting === null && queued.length === 0) return null;
  return new Promise((go) => waiting.push(go));
}

function drawn() {
  drawing = null;
  // More keys came meanwhile (or wait for a page): the mails wait for their taking too.
  if (frameAsked === null && queued.length === 0) rest();
}

/** The mails wait, frame by frame, until the keys have rested. */
function rest() {
  if (performance.now() - lastKey >= KEYS_REST_MS) return release();
  resting = requestAnimationFrame(() => {
    resting = null;
    if (frameAsked === null && drawing === null && queued.length === 0) rest();
  });
}

function release() {
  const go = waiting;
  waiting = [];
  for (const g of go) g();
}

export function setActiveList(list: ActiveList | null) {
  if (list !== active) stopWaiting();
  active = list;
}

/** The list shows another folder: what its keys were doing (a page awaited, keys not taken yet) was the old one's. */
export function keysStartAfresh() {
  stopWaiting();
}

function stopWaiting() {
  if (frameAsked !== null) cancelAnimationFrame(frameAsked);
  frameAsked = null;
  if (drawing !== null) cancelAnimationFrame(drawing);
  drawing = null;
  if (resting !== null) cancelAnimationFrame(resting);
  resting = null;
  queued = [];
  beyond = null;
  release();
}

/**
 * A j or k. A key after a drawn frame is taken at once; the ones that follow it before the
 * next frame are taken together at that frame, and the ones pressed while a j waits for the
 * next page when it lands.
 */
export function selectRelative(delta: 1 | -1) {
  if (!active) return;
  lastKey = performance.now();
  if (resting !== null) cancelAnimationFrame(resting);
  resting = null;
  queued.push(delta);
  if (frameAsked !== null || beyond !== null) return;
  if (drawing === null) takeKeys();
  else frameAsked = requestAnimationFrame(takeKeys);
}

function takeKeys() {
  frameAsked = null;
  if (drawing === null) drawing = requestAnimationFrame(drawn);
  const list = active;
  if (!list) return;
  // The index the rows were drawn with stays put until the next draw: the keys of one frame count on from it.
  let at = list.activeIndex();
  let moved = false;
  while (queued.length > 0) {
    const delta = queued[0];
    const heads = list.heads();
    const next = at < 0 ? (delta > 0 ? 0 : heads.length - 1) : at + delta;
    if (next >= heads.length && delta > 0 && list.more()) {
      // This key and the ones after it wait until the next page is there.
      beyond = list;
      break;
    }
    queued.shift();
    if (next < 0 || next >= heads.length) continue;
    void list.open(heads[next]);
    at = next;
    moved = true;
    // Keys going down ask for the next page before they reach the last row, so that they need not wait for it.
    if (delta > 0 && next >= heads.length - PAGE_AHEAD) list.more();
  }
  if (moved) list.reveal(at);
}

/** The list's rows changed: keys waiting past the last row go on, if rows came or none will. */
export function rowsChanged() {
  const list = beyond;
  if (!list || list !== active) return;
  const heads = list.heads();
  const at = list.activeIndex();
  if (at + 1 >= heads.length && list.more()) return;
  beyond = null;
  takeKeys();
}

setKeysAhead(keysSettled);
