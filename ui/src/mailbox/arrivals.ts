// Rows that arrived since the list was last shown get a short slide-in and glow.
import { useEffect, useRef, useState } from "react";

export const ARRIVAL_MARK_MS = 1500;

/** The arrival bookkeeping of one list scope: the keys seen and when new ones came. */
export class ArrivalTracker {
  private known = new Set<string>();
  private scope: string | null = null;
  readonly arrived = new Map<string, number>();

  /** Takes the keys now shown; answers whether a key was newly marked. */
  update(scope: string, shown: readonly string[], now: number): boolean {
    if (scope !== this.scope) {
      this.scope = scope;
      this.known = new Set();
      this.arrived.clear();
    }
    if (this.known.size === 0) {
      shown.forEach((k) => this.known.add(k));
      return false;
    }
    const firstKnown = shown.findIndex((k) => this.known.has(k));
    if (firstKnown < 0) {
      // A different list altogether: nothing in it is news.
      this.known = new Set(shown);
      return false;
    }
    let marked = false;
    for (let i = 0; i < firstKnown; i++)
      if (!this.known.has(shown[i])) {
        this.arrived.set(shown[i], now);
        marked = true;
      }
    shown.forEach((k) => this.known.add(k));
    return marked;
  }

  isFresh(key: string, now: number): boolean {
    const at = this.arrived.get(key);
    return at !== undefined && now - at < ARRIVAL_MARK_MS;
  }
}

/** The keys to mark as just arrived, re-rendering once their mark has run out. */
export function useArrivals(scope: string, shown: readonly string[], ready: boolean): (key: string) => boolean {
  const tracker = useRef(new ArrivalTracker()).current;
  const [, bump] = useState(0);
  const joined = shown.join("\n");
  useEffect(() => {
    if (!ready) return;
    if (!tracker.update(scope, joined ? joined.split("\n") : [], Date.now())) return;
    bump((n) => n + 1);
    const t = setTimeout(() => bump((n) => n + 1), ARRIVAL_MARK_MS);
    return () => clearTimeout(t);
  }, [scope, joined, ready, tracker]);
  const now = Date.now();
  return (key) => tracker.isFresh(key, now);
}
