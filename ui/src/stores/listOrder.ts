// The order of a folder's list and what a fresh page changes in it. The back end orders
// every page, cached or from the server, newest first, undated last, the higher UID first
// on equal dates; the list keeps that order across the pages it has gathered, and a row
// the server answers unchanged stays the very object shown, so nothing redraws for it.
import type { MessageSummary } from "../mailbox/types";

const dated = (m: MessageSummary) => m.receivedAt !== null && m.receivedAt !== undefined;

export function newestFirst(a: MessageSummary, b: MessageSummary): number {
  if (dated(a) !== dated(b)) return dated(a) ? -1 : 1;
  if (dated(a) && a.receivedAt !== b.receivedAt) return (b.receivedAt as number) - (a.receivedAt as number);
  return b.uid - a.uid;
}

/** The rows of several pages as one list, in the pages' own order. */
export function inListOrder<T extends MessageSummary>(rows: readonly T[]): T[] {
  return [...rows].sort(newestFirst);
}

function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a).filter((k) => (a as Record<string, unknown>)[k] !== undefined);
  const kb = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => same((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/** `rows` with every row equal to a shown one of the same uid replaced by the shown object. */
export function keepUnchanged<T extends MessageSummary>(shown: readonly T[], rows: readonly T[]): T[] {
  if (shown.length === 0) return [...rows];
  const byUid = new Map(shown.map((m) => [m.uid, m]));
  return rows.map((r) => {
    const old = byUid.get(r.uid);
    return old && same(old, r) ? old : r;
  });
}
