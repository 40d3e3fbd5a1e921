/**
 * Lets at most one call through per window: the first passes at once, one inside the
 * window is scheduled for its end, and further ones while scheduled are dropped.
 */
export function throttle(fn: () => void, windowMs: number, now: () => number = Date.now): () => void {
  let last = -Infinity;
  let scheduled: ReturnType<typeof setTimeout> | null = null;
  return () => {
    if (scheduled) return;
    const wait = last + windowMs - now();
    if (wait <= 0) {
      last = now();
      fn();
      return;
    }
    scheduled = setTimeout(() => {
      scheduled = null;
      last = now();
      fn();
    }, wait);
  };
}

export const NUDGE_WINDOW_MS = 30000;
const SLEEP_CHECK_MS = 10000;
const SLEEP_GAP_MS = 40000;

/** Wakes the mail watchers when the machine is back: online, focus, visible, network change, after sleep. */
export function startWatcherNudges(nudge: () => void): () => void {
  const trigger = throttle(nudge, NUDGE_WINDOW_MS);
  const whenOnline = () => {
    if (navigator.onLine) trigger();
  };
  const onVisible = () => {
    if (document.visibilityState === "visible") whenOnline();
  };
  window.addEventListener("online", trigger);
  window.addEventListener("focus", whenOnline);
  document.addEventListener("visibilitychange", onVisible);
  const connection = (navigator as Navigator & { connection?: EventTarget }).connection;
  connection?.addEventListener?.("change", whenOnline);
  let lastCheck = Date.now();
  const timer = setInterval(() => {
    const t = Date.now();
    if (t - lastCheck > SLEEP_GAP_MS) whenOnline();
    lastCheck = t;
  }, SLEEP_CHECK_MS);
  return () => {
    window.removeEventListener("online", trigger);
    window.removeEventListener("focus", whenOnline);
    document.removeEventListener("visibilitychange", onVisible);
    connection?.removeEventListener?.("change", whenOnline);
    clearInterval(timer);
  };
}
