// What a fresh page changes in a folder's list: a row the server answers unchanged stays
// the very object shown, so nothing redraws for it.
import type { MessageSummary } from "../mailbox/types";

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
